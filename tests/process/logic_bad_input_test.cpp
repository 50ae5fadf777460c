// Request texts are values, never SQL: quotes, backslashes, LIKE wildcards, comment marks,
// NUL bytes and a megabyte of text through all three methods, checked against the rows.
#include <gtest/gtest.h>

#include "tests/process/logic_service.h"

namespace quarnel::testing {
namespace {

std::string Hex(std::string_view text) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class BadInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = db::testing::TestServer::FromEnvironment();
    if (server_) service_ = std::make_unique<QuarnelService>(*server_, "parseTime=true");
  }
  static void TearDownTestSuite() { service_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "needs the test database server";
    ASSERT_TRUE(service_->ready()) << service_->Stderr();
  }

  // Texts that fit the columns, each a hazard if it were ever put into a statement.
  static std::vector<std::string> Texts() {
    return {
        "it's \"quoted\"", "x'; DROP TABLE tvs; -- ",   "back\\slash\\' OR '1'='1",
        "100%_done",       std::string("nul\0byte", 8), "\\0\\n\\Z\x1a\"`",
    };
  }

  static inline std::optional<db::testing::TestServer> server_;
  static inline std::unique_ptr<QuarnelService> service_;
};

TEST_F(BadInputTest, UpdateTvStoresTextsAsTheyAre) {
  service_->Run("DELETE FROM tvs");
  std::vector<std::string> texts = Texts();
  for (const std::string& text : texts) {
    pb::UpdateTvReq req;
    req.set_name(text);
    req.set_url("u:" + text);
    ASSERT_TRUE(service_->UpdateTv(req).ok());
  }
  std::vector<std::string> want;
  for (const std::string& text : texts) want.push_back(Hex(text) + "|" + Hex("u:" + text));
  std::sort(want.begin(), want.end());
  auto stored = [&] {
    return service_->Select("SELECT CONCAT(HEX(name), '|', HEX(url)) FROM {db}.tvs ORDER BY 1");
  };
  EXPECT_TRUE(Eventually([&] { return stored() == want; })) << ::testing::PrintToString(stored());

  // A report about an existing URL finds it by its exact bytes.
  pb::UpdateTvReq again;
  again.set_url("u:" + texts[1]);
  again.set_fail(true);
  ASSERT_TRUE(service_->UpdateTv(again).ok());
  EXPECT_TRUE(Eventually([&] {
    return service_->Select("SELECT SUM(fail_count) FROM {db}.tvs") ==
           std::vector<std::string>{"1"};
  }));
  EXPECT_EQ(stored(), want);
}

TEST_F(BadInputTest, SearchTvUsesTextsAsPatternsOnly) {
  service_->Run("DELETE FROM tvs");
  std::vector<std::string> texts = Texts();
  std::string values;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) values += ", ";
    values += "(" + std::to_string(i + 1) + ", UNHEX('" + Hex(texts[i]) + "'), 'u')";
  }
  service_->Run("INSERT INTO tvs (id, name, url) VALUES " + values);
  struct Case {
    std::string text;
    std::vector<uint64_t> want;
  };
  const Case cases[] = {
      {texts[0], {1}},                  // quotes
      {texts[1], {2}},                  // a statement and a comment
      {"back", {3}},                    // (a backslash in a pattern escapes, as the server says)
      {"100%_done", {4}},               // the text itself
      {"0%_d", {4}},                    // "%" and "_" are wildcards
      {texts[4], {5}},                  // NUL bytes
      {"' OR 1=1 #", {}},               // no condition of its own
      {"%' OR 1=1 -- ", {}},            //
      {std::string(1 << 20, 'x'), {}},  // a megabyte
  };
  for (const Case& c : cases) {
    pb::SearchTvReplay reply;
    grpc::Status status = service_->SearchTv(c.text, &reply);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(IdsOf(reply), c.want) << c.text.substr(0, 40);
  }
  pb::SearchTvReplay nul;
  ASSERT_TRUE(service_->SearchTv(texts[4], &nul).ok());
  ASSERT_EQ(nul.tv_size(), 1);
  EXPECT_EQ(nul.tv(0).name(), texts[4]) << "NUL bytes survive the way back";
  EXPECT_EQ(service_->Select("SELECT COUNT(*) FROM {db}.tvs"),
            std::vector<std::string>{std::to_string(texts.size())});
}

TEST_F(BadInputTest, AuthStoresEachMacAsItsOwnDevice) {
  service_->Run("DELETE FROM auth");
  std::vector<std::string> texts = Texts();
  for (const std::string& text : texts) {
    bool enable = true;
    grpc::Status status = service_->Auth(text, &enable);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_FALSE(enable);
  }
  std::vector<std::string> want;
  for (const std::string& text : texts) want.push_back(Hex(text));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(service_->Select("SELECT HEX(mac) FROM {db}.auth ORDER BY 1"), want);

  // Asked again, each text finds its own row and nothing else: no new rows.
  for (const std::string& text : texts) {
    bool enable = true;
    ASSERT_TRUE(service_->Auth(text, &enable).ok());
  }
  EXPECT_EQ(service_->Select("SELECT HEX(mac) FROM {db}.auth ORDER BY 1"), want);
}

TEST_F(BadInputTest, AMegabyteOfTextIsRefusedByTheColumnsOnly) {
  service_->Run("DELETE FROM tvs; DELETE FROM auth");
  const std::string huge(1 << 20, '\'');

  // Auth: the device cannot be stored; the store's error reaches the caller as 2 UNKNOWN.
  bool enable = true;
  grpc::Status status = service_->Auth(huge, &enable);
  EXPECT_EQ(status.error_code(), grpc::UNKNOWN);
  EXPECT_FALSE(status.error_message().empty());
  bool logged = false;
  for (const SqlRecord& r : service_->SqlLog()) {
    logged |= r.sql.starts_with("INSERT INTO `auth`") && r.error == status.error_message();
  }
  EXPECT_TRUE(logged) << "the answer carries the failed insert's error: " << status.error_message();

  // UpdateTv: answered at once; its insert fails in the background and nothing is stored.
  pb::UpdateTvReq req;
  req.set_name(huge);
  req.set_url("http://huge");
  ASSERT_TRUE(service_->UpdateTv(req).ok());
  EXPECT_TRUE(Eventually([&] {
    for (const SqlRecord& r : service_->SqlLog()) {
      if (r.sql.starts_with("INSERT INTO `tvs`") && !r.error.empty()) return true;
    }
    return false;
  }));
  EXPECT_EQ(service_->Select("SELECT COUNT(*) FROM {db}.tvs"), std::vector<std::string>{"0"});
  EXPECT_EQ(service_->Select("SELECT COUNT(*) FROM {db}.auth"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace quarnel::testing
