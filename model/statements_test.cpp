// The store's statement texts, byte for byte: the database and the SQL log readers see
// exactly these.
#include "model/statements.h"

#include <gtest/gtest.h>

namespace quarnel::model::sql {
namespace {

// Each case holds the complete expected text, so a change of column order, quoting or spacing
// fails here. The compiler joins adjacent literals without adding anything, so a literal may end
// in the middle of a clause or a list as long as every space is written out.
TEST(StatementsTest, TextsOfTheStore) {
  struct Case {
    const char* statement;
    // Refers to the string inside the set that TvSql or AuthSql returned, so the comparison is
    // with the store's own text and not a copy. It relies on those sets outliving the array.
    const std::string& got;
    std::string_view want;
  };
  const TvStatements& tv = TvSql();
  const AuthStatements& auth = AuthSql();
  const Case cases[] = {
      {"name search", tv.name_search,
       "SELECT `tvs`.`id`,`tvs`.`name`,`tvs`.`url`,`tvs`.`address`,`tvs`.`update_time` FROM "
       "`tvs` WHERE name LIKE ? LIMIT 9000"},
      {"recent list", tv.recent_list,
       "SELECT `tvs`.`id`,`tvs`.`name`,`tvs`.`url`,`tvs`.`address`,`tvs`.`update_time` FROM "
       "`tvs` WHERE update_time > DATE_FORMAT(DATE_SUB(CURDATE(), INTERVAL 18 "
       "MONTH),'%Y-%m') ORDER BY update_time desc"},
      {"URL lookup", tv.url_lookup,
       "SELECT `tvs`.`id`,`tvs`.`name`,`tvs`.`url`,`tvs`.`address`,`tvs`.`update_time` FROM "
       "`tvs` WHERE url = ?"},
      {"entry insert", tv.save.insert,
       "INSERT INTO `tvs` (`name`,`url`,`address`,`update_time`) VALUES (?,?,?,?)"},
      {"entry rewrite", tv.save.rewrite,
       "UPDATE `tvs` SET `name`=?,`url`=?,`address`=?,`update_time`=? WHERE `id` = ?"},
      {"entry upsert", tv.save.upsert,
       "INSERT INTO `tvs` (`name`,`url`,`address`,`update_time`,`id`) VALUES (?,?,?,?,?) ON "
       "DUPLICATE KEY UPDATE "
       "`name`=VALUES(`name`),`url`=VALUES(`url`),`address`=VALUES(`address`),`update_time`="
       "VALUES(`update_time`)"},
      {"time stamp", tv.time_stamp, "UPDATE `tvs` SET `update_time`=? WHERE id = ?"},
      {"failure count", tv.failure_count,
       "UPDATE `tvs` SET `fail_count`=fail_count + 1 WHERE id = ?"},
      {"MAC lookup", auth.mac_lookup,
       "SELECT `auth`.`id`,`auth`.`wx_nick`,`auth`.`wx_no`,`auth`.`mac`,`auth`.`desc`,`auth`."
       "`enable` FROM `auth` WHERE mac = ?"},
      {"MAC lookup with an id", auth.mac_and_id_lookup,
       "SELECT `auth`.`id`,`auth`.`wx_nick`,`auth`.`wx_no`,`auth`.`mac`,`auth`.`desc`,`auth`."
       "`enable` FROM `auth` WHERE mac = ? AND `auth`.`id` = ?"},
      {"device insert", auth.save.insert,
       "INSERT INTO `auth` (`wx_nick`,`wx_no`,`mac`,`desc`,`enable`) VALUES (?,?,?,?,?)"},
      {"device rewrite", auth.save.rewrite,
       "UPDATE `auth` SET `wx_nick`=?,`wx_no`=?,`mac`=?,`desc`=?,`enable`=? WHERE `id` = ?"},
      {"device upsert", auth.save.upsert,
       "INSERT INTO `auth` (`wx_nick`,`wx_no`,`mac`,`desc`,`enable`,`id`) VALUES "
       "(?,?,?,?,?,?) ON DUPLICATE KEY UPDATE "
       "`wx_nick`=VALUES(`wx_nick`),`wx_no`=VALUES(`wx_no`),`mac`=VALUES(`mac`),`desc`=VALUES("
       "`desc`),`enable`=VALUES(`enable`)"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every differing text by its
  // case name.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.statement;
}

// Covers one value of each kind: text, unsigned, signed, bool and an absent time.
TEST(StatementsTest, BindCopiesEachValueOnce) {
  std::string text = "it's";
  std::optional<frame::SystemTime> absent;
  // `text` and `absent` are passed as lvalues, so std::forward copies them; the temporaries are
  // forwarded as rvalues. The order of arguments is the order of the "?" they fill.
  db::Params params = Bind(text, uint64_t{7}, int64_t{-1}, true, absent);
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(std::get<std::string>(params[0].rep()), "it's");
  EXPECT_EQ(std::get<uint64_t>(params[1].rep()), 7u);
  EXPECT_EQ(std::get<int64_t>(params[2].rep()), -1);
  // A bool has no form of its own among the bound values: true is held as the signed integer 1.
  EXPECT_EQ(std::get<int64_t>(params[3].rep()), 1);
  EXPECT_TRUE(params[4].is_null());
  EXPECT_EQ(text, "it's") << "the caller's value is left as it was";
}

}  // namespace
}  // namespace quarnel::model::sql
