// How the store composes its statement texts and binds their values.
//
// Table and column names are enclosed in backticks; a read lists its columns qualified by
// the table, in record field order; conditions go in exactly as the operation writes them
// and are joined by " AND "; clauses are joined by single spaces. Every value is a bound
// "?" (see Bind): no statement text is ever built from request data. Peers of the database
// (and the SQL log readers) see these texts byte for byte, so the composition is fixed.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/db/value.h"

namespace quarnel::model::sql {

// `name`
std::string Quote(std::string_view name);
// `table`.`column`
std::string Qualified(std::string_view table, std::string_view column);

// "SELECT `t`.`a`,`t`.`b` FROM `t`"
std::string SelectFrom(std::string_view table, std::span<const std::string_view> columns);
// " WHERE c1 AND c2"
std::string Where(std::initializer_list<std::string_view> conditions);
// "INSERT INTO `t` (`a`,`b`) VALUES (?,?)"
std::string InsertInto(std::string_view table, std::span<const std::string_view> columns);
// " ON DUPLICATE KEY UPDATE `a`=VALUES(`a`),`b`=VALUES(`b`)"
std::string OnDuplicateKeyUpdate(std::span<const std::string_view> columns);

// One item of a SET clause: the column and the value text, a bound "?" unless an SQL
// expression is given.
struct Assignment {
  std::string_view column;
  std::string_view value = "?";
};
// "UPDATE `t` SET `a`=?,`b`=fail_count + 1"
std::string UpdateSet(std::string_view table, std::initializer_list<Assignment> set);
// "UPDATE `t` SET `a`=?,`b`=?": every column of `columns` bound.
std::string UpdateSetAll(std::string_view table, std::span<const std::string_view> columns);

// The three statements of the save rule for a table keyed by `id`; `columns` are the
// other columns, in record field order.
struct SaveStatements {
  std::string insert;   // every column except `id`
  std::string rewrite;  // every column except `id`, then WHERE `id` = ?
  std::string upsert;   // every column and `id`, updating every column except `id`
};
SaveStatements SaveStatementsFor(std::string_view table, std::span<const std::string_view> columns);

// Every statement of the store over `tvs`, composed once.
struct TvStatements {
  std::string name_search;    // name LIKE ?, at most 9000 rows
  std::string recent_list;    // updated in the last 18 months, newest first
  std::string url_lookup;     // url = ?
  SaveStatements save;        // entry insert, rewrite, upsert
  std::string time_stamp;     // update_time of one id
  std::string failure_count;  // fail_count + 1 of one id
};
const TvStatements& TvSql();

// Every statement of the store over `auth`, composed once.
struct AuthStatements {
  std::string mac_lookup;         // mac = ?
  std::string mac_and_id_lookup;  // mac = ? and a given id
  SaveStatements save;            // device insert, rewrite, upsert
};
const AuthStatements& AuthSql();

// The values of a statement's "?", left to right, each copied once.
template <typename... Values>
db::Params Bind(Values&&... values) {
  db::Params params;
  params.reserve(sizeof...(values));
  (params.emplace_back(std::forward<Values>(values)), ...);
  return params;
}

}  // namespace quarnel::model::sql
