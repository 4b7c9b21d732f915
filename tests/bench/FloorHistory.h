#pragma once
// The least an upload's history rows need: a history file of the program's own kind (made by the
// program, so that its schema and journal are the program's) written through one SQLite
// connection with the program's pragmas, each row's write its own transaction. The floors write
// with it the rows the program writes.

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace orvek::bench {

class FloorHistory {
public:
    explicit FloorHistory(const std::string& path);
    ~FloorHistory();
    FloorHistory(const FloorHistory&) = delete;
    FloorHistory& operator=(const FloorHistory&) = delete;

    // An attempt's first row, as it is before the sign-on. False when it was not written.
    bool Started(const std::string& invoice, const std::string& purchaseOrder, std::int64_t lines,
                 std::int64_t bytes, const std::string& crc32, int port);
    // A later stage of that attempt: the columns an upload changes after its start.
    bool Stage(const char* outcome, const std::string& userNumber, const std::string& userName,
               const std::string& step, const std::string& archivePath, bool final);

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    std::int64_t id_ = 0;
};

} // namespace orvek::bench
