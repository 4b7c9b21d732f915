#include "broker/wire/ReplyReader.h"

#include <algorithm>

namespace orvek {

ReplyReader::ReplyReader(std::size_t maxBytes) : maxBytes_(maxBytes) {}

std::size_t ReplyReader::Feed(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size() && state_ != State::Done && state_ != State::TooLarge) {
        switch (state_) {
        case State::FirstCount:
        case State::SecondCount: {
            needed_ = static_cast<unsigned char>(bytes[pos++]);
            const bool first = state_ == State::FirstCount;
            if (needed_ > 0)
                state_ = first ? State::First : State::Second;
            else
                state_ = first ? State::SecondCount : State::Data;
            break;
        }
        case State::First:
        case State::Second: {
            const std::size_t n = std::min(needed_, bytes.size() - pos);
            (state_ == State::First ? first_ : second_).append(bytes.data() + pos, n);
            pos += n;
            needed_ -= n;
            if (needed_ == 0)
                state_ = state_ == State::First ? State::SecondCount : State::Data;
            break;
        }
        case State::Data: {
            // The data holds no byte 4, so the first one is the end mark: a count byte of 4 has
            // been taken as a count above and cannot end the reply early.
            const std::size_t end = bytes.find(kReplyEndMark, pos);
            const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
            // The data is a zero-terminated text: what follows a byte 0 is read (the reply goes
            // on to its end mark) but not kept.
            if (!dataEnded_) {
                const std::size_t zero = bytes.substr(pos, stop - pos).find('\0');
                const std::size_t keep = zero == std::string_view::npos ? stop - pos : zero;
                data_.append(bytes.data() + pos, keep);
                dataEnded_ = zero != std::string_view::npos;
            }
            pos = stop;
            if (end != std::string_view::npos) {
                ++pos;
                state_ = State::Done;
            }
            break;
        }
        case State::Done:
        case State::TooLarge:
            break;
        }
    }
    taken_ += pos;
    if (taken_ > maxBytes_) {
        state_ = State::TooLarge;
        data_.clear();
        data_.shrink_to_fit();
    }
    return pos;
}

void ReplyReader::Reset() {
    state_ = State::FirstCount;
    needed_ = 0;
    taken_ = 0;
    dataEnded_ = false;
    first_.clear();
    second_.clear();
    data_.clear();
}

} // namespace orvek
