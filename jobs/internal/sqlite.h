#pragma once
// A thin owner of an SQLite connection and its prepared statements, for the
// job store only. Statements are reset after each use so a read never holds a
// transaction open behind the caller's back.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace pelk::sql {

struct TCloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using TDb = std::unique_ptr<sqlite3, TCloseDb>;

class TStatement {
 public:
  TStatement() = default;
  TStatement(sqlite3* db, std::string_view text) {
    if (sqlite3_prepare_v3(db, text.data(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                           nullptr) != SQLITE_OK)
      stmt_ = nullptr;
  }
  TStatement(TStatement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  TStatement& operator=(TStatement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  ~TStatement() { sqlite3_finalize(stmt_); }

  bool Valid() const { return stmt_ != nullptr; }
  TStatement& Bind(int index, std::string_view text) {
    // An empty view may have no data at all; SQLite would bind that as NULL.
    sqlite3_bind_text(stmt_, index, text.data() ? text.data() : "", static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }
  // Runs a statement that returns no rows; true on success.
  bool Run() {
    const int rc = Step();
    Reset();
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

inline bool Exec(sqlite3* db, const char* text) { return sqlite3_exec(db, text, nullptr, nullptr, nullptr) == SQLITE_OK; }

inline std::string LastError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

}  // namespace pelk::sql
