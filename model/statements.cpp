/*
 * Composes the SQL texts of the store objects from table and column names. Small builders each
 * return one clause, and those that continue a statement begin with a space, so clauses are joined
 * with a plain +. SaveStatementsFor combines them into the three texts of the save rule, and TvSql
 * and AuthSql add the lookups of their tables. Column order matters throughout, because rows are
 * scanned and values are bound by position.
 */
#include "model/statements.h"

#include <array>

namespace quarnel::model::sql {

namespace {

// Appends the items of `items`, each formatted by `item`, separated by `separator`.
template <typename Items, typename Item>
void AppendJoined(std::string& out, const Items& items, std::string_view separator, Item item) {
  // The separator goes before each item but the first, so an empty list adds nothing and no
  // separator trails.
  bool first = true;
  for (const auto& value : items) {
    if (!first) out += separator;
    first = false;
    item(out, value);
  }
}

// The backquotes let a reserved word such as desc serve as a column name.
void AppendQuoted(std::string& out, std::string_view name) {
  out += '`';
  out += name;
  out += '`';
}

}  // namespace

std::string Quote(std::string_view name) {
  std::string out;
  AppendQuoted(out, name);
  return out;
}

std::string Qualified(std::string_view table, std::string_view column) {
  std::string out;
  AppendQuoted(out, table);
  out += '.';
  AppendQuoted(out, column);
  return out;
}

// The order of `columns` is the order of the result: for auth, mac is at position 3.
std::string SelectFrom(std::string_view table, std::span<const std::string_view> columns) {
  std::string out = "SELECT ";
  AppendJoined(out, columns, ",",
               [table](std::string& o, std::string_view column) { o += Qualified(table, column); });
  out += " FROM ";
  AppendQuoted(out, table);
  return out;
}

// Conditions are joined as they stand, without parentheses, so one containing OR has to bring its
// own. The views may point to temporary strings, which live until the calling expression ends; the
// result is a copy.
std::string Where(std::initializer_list<std::string_view> conditions) {
  std::string out = " WHERE ";
  AppendJoined(out, conditions, " AND ",
               [](std::string& o, std::string_view condition) { o += condition; });
  return out;
}

// Columns a and b of table t give INSERT INTO `t` (`a`,`b`) VALUES (?,?), one placeholder per
// column in the same order.
std::string InsertInto(std::string_view table, std::span<const std::string_view> columns) {
  std::string out = "INSERT INTO ";
  AppendQuoted(out, table);
  out += " (";
  AppendJoined(out, columns, ",", AppendQuoted);
  out += ") VALUES (";
  AppendJoined(out, columns, ",", [](std::string& o, std::string_view) { o += '?'; });
  out += ')';
  return out;
}

// VALUES(column) refers to the value the insert tried to store, so this clause adds no
// placeholders and the insert's parameters are enough.
std::string OnDuplicateKeyUpdate(std::span<const std::string_view> columns) {
  std::string out = " ON DUPLICATE KEY UPDATE ";
  AppendJoined(out, columns, ",", [](std::string& o, std::string_view column) {
    AppendQuoted(o, column);
    o += "=VALUES(";
    AppendQuoted(o, column);
    o += ')';
  });
  return out;
}

// An assignment's value goes in as SQL text. With "fail_count + 1" the server does the addition,
// so concurrent increments of a row are not lost.
std::string UpdateSet(std::string_view table, std::initializer_list<Assignment> set) {
  std::string out = "UPDATE ";
  AppendQuoted(out, table);
  out += " SET ";
  AppendJoined(out, set, ",", [](std::string& o, const Assignment& a) {
    AppendQuoted(o, a.column);
    o += '=';
    o += a.value;
  });
  return out;
}

std::string UpdateSetAll(std::string_view table, std::span<const std::string_view> columns) {
  std::string out = "UPDATE ";
  AppendQuoted(out, table);
  out += " SET ";
  AppendJoined(out, columns, ",", [](std::string& o, std::string_view column) {
    AppendQuoted(o, column);
    o += "=?";
  });
  return out;
}

SaveStatements SaveStatementsFor(std::string_view table,
                                 std::span<const std::string_view> columns) {
  // The key goes last so that one parameter list fits both texts: in the rewrite the last
  // placeholder is the id of the WHERE clause, in the upsert it is the id column. The update part
  // uses `columns`, without the id.
  std::vector<std::string_view> with_key(columns.begin(), columns.end());
  with_key.push_back("id");
  return {
      .insert = InsertInto(table, columns),
      .rewrite = UpdateSetAll(table, columns) + Where({Quote("id") + " = ?"}),
      .upsert = InsertInto(table, with_key) + OnDuplicateKeyUpdate(columns),
  };
}

namespace {

// Record field order.
constexpr std::string_view kTvs = "tvs";
// fail_count is in neither list, so the lookups do not read it and a save does not set it.
constexpr std::array<std::string_view, 5> kTvColumns = {"id", "name", "url", "address",
                                                        "update_time"};
constexpr std::array<std::string_view, 4> kTvValueColumns = {"name", "url", "address",
                                                             "update_time"};
constexpr std::string_view kAuth = "auth";
constexpr std::array<std::string_view, 6> kAuthColumns = {"id",  "wx_nick", "wx_no",
                                                          "mac", "desc",    "enable"};
// Must match the order in which AuthModel::GetOrSave binds its values. The id is left out because
// the server assigns it on insert.
constexpr std::array<std::string_view, 5> kAuthValueColumns = {"wx_nick", "wx_no", "mac", "desc",
                                                               "enable"};

}  // namespace

const TvStatements& TvSql() {
  // Built once, on the first call, even when threads race for it. Being local to the function, it
  // is also ready for a namespace-scope object of another file that asks for it before main.
  static const TvStatements statements = [] {
    const std::string select = SelectFrom(kTvs, kTvColumns);
    // The bound of recent_list is a year and month 18 months back: in July it is January of the
    // year before.
    return TvStatements{
        .name_search = select + Where({"name LIKE ?"}) + " LIMIT 9000",
        .recent_list =
            select +
            Where({"update_time > DATE_FORMAT(DATE_SUB(CURDATE(), INTERVAL 18 MONTH),'%Y-%m')"}) +
            " ORDER BY update_time desc",
        .url_lookup = select + Where({"url = ?"}),
        .save = SaveStatementsFor(kTvs, kTvValueColumns),
        .time_stamp = UpdateSet(kTvs, {{"update_time"}}) + Where({"id = ?"}),
        .failure_count = UpdateSet(kTvs, {{"fail_count", "fail_count + 1"}}) + Where({"id = ?"}),
    };
  }();
  return statements;
}

const AuthStatements& AuthSql() {
  static const AuthStatements statements = [] {
    const std::string select = SelectFrom(kAuth, kAuthColumns);
    return AuthStatements{
        .mac_lookup = select + Where({"mac = ?"}),
        .mac_and_id_lookup = select + Where({"mac = ?", Qualified(kAuth, "id") + " = ?"}),
        .save = SaveStatementsFor(kAuth, kAuthValueColumns),
    };
  }();
  return statements;
}

}  // namespace quarnel::model::sql
