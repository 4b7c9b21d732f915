#pragma once
// Reads a reply by its structure from bytes fed in pieces of any size: a count byte and that many
// bytes (the error segment), again for the second segment, then data up to the end byte 4; the
// data is a text that ends at its first byte 0. It
// knows nothing of sockets, so fragments, boundary counts and bad input can be fed to it
// directly.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek {

// The last byte of every reply.
inline constexpr char kReplyEndMark = '\x04';

class ReplyReader {
public:
    enum class State { FirstCount, First, SecondCount, Second, Data, Done, TooLarge };

    // maxBytes caps the whole reply; a reply that passes it ends in TooLarge.
    explicit ReplyReader(std::size_t maxBytes);

    // Takes the next bytes. Returns how many of them belong to this reply: all of them, unless
    // the end mark came (or the cap was passed) among them.
    std::size_t Feed(std::string_view bytes);

    State GetState() const { return state_; }
    bool Done() const { return state_ == State::Done; }
    bool TooLarge() const { return state_ == State::TooLarge; }
    // Bytes taken so far, end mark included.
    std::size_t BytesTaken() const { return taken_; }

    const std::string& FirstSegment() const { return first_; }
    const std::string& SecondSegment() const { return second_; }
    // The data without the end mark, up to its first byte 0 (complete once Done()).
    const std::string& Data() const { return data_; }
    std::string TakeFirstSegment() { return std::move(first_); }
    std::string TakeSecondSegment() { return std::move(second_); }
    std::string TakeData() { return std::move(data_); }

    void Reset();

private:
    std::size_t maxBytes_;
    State state_ = State::FirstCount;
    std::size_t needed_ = 0; // bytes still due of the current segment
    std::size_t taken_ = 0;
    bool dataEnded_ = false; // a byte 0 ended the data text
    std::string first_;
    std::string second_;
    std::string data_;
};

} // namespace orvek
