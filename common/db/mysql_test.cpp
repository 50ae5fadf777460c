// Opening handles at start-up: NewMysql and NewDB, and how a failed start ends.
#include "common/db/mysql.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/db/testing.h"

namespace quarnel::db {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

// A file that receives the standard output of a death-test child.
class ChildStdout {
 public:
  // path_ is built from dir_, so dir_ has to be declared first. The empty file is created here
  // because Redirect opens it without O_CREAT.
  ChildStdout() : dir_("quarnel-child-stdout"), path_(dir_.Write("stdout", "")) {}
  // Called in the child before the statement under test.
  void Redirect() const {
    // Only the child's descriptor 1 is replaced; the parent reads the file once the child has
    // ended.
    int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  std::string Text() const { return testing::ReadFile(path_); }

 private:
  frame::TempDir dir_;
  std::string path_;
};

void OpenAndIgnore(const std::string& dsn) { NewDB(NewMysql(dsn)); }

TEST(NewMysqlDeathTest, BadDsnEndsWithStatusTwo) {
  ChildStdout out;
  // EXPECT_EXIT matches the child's standard error only, so standard output goes to a file. The
  // comma operator makes the redirect happen before the open.
  EXPECT_EXIT((out.Redirect(), OpenAndIgnore("user:pw@tcp(127.0.0.1:1)")),
              ::testing::ExitedWithCode(2),
              HasSubstr("invalid DSN: missing the slash separating the database name"));
  std::string text = out.Text();
  EXPECT_THAT(text, AllOf(HasSubstr("\x1b[35m"), HasSubstr("common/db/mysql.cpp:"),
                          HasSubstr("\x1b[31m[error] \x1b[0mfailed to initialize database, got "
                                    "error invalid DSN: missing the slash separating the "
                                    "database name\n")));
  // A log record begins with a line break, ahead of the colored source position.
  EXPECT_EQ(text.substr(0, 2), "\r\n");
}

TEST(NewMysqlDeathTest, UnreachableServerEndsWithStatusTwo) {
  ChildStdout out;
  // This DSN parses, so the failure comes from the first connection attempt and carries a client
  // library number.
  EXPECT_EXIT((out.Redirect(), OpenAndIgnore("tcp(127.0.0.1:1)/?timeout=2s")),
              ::testing::ExitedWithCode(2), HasSubstr("Error 2002: Can't connect to server"));
  EXPECT_THAT(out.Text(), HasSubstr("failed to initialize database, got error Error 2002"));
}

// Covers the branch of NewMysql that skips OpenFailure: the reason appears on standard error while
// standard output stays empty.
TEST(NewMysqlDeathTest, StrictEndsAtOnceWithoutTheFailureMessage) {
  ChildStdout out;
  EXPECT_EXIT((out.Redirect(), OpenAndIgnore("/?strict=true")), ::testing::ExitedWithCode(2),
              HasSubstr("strict"));
  EXPECT_EQ(out.Text(), "");
}

class NewMysqlTest : public testing::DatabaseTest {};

TEST_F(NewMysqlTest, StoresTheHandleInTheConfig) {
  testing::StdoutCapture capture;
  Config config = NewDB(NewMysql(server_->Dsn(db_->name(), "parseTime=true")));
  ASSERT_TRUE(config.DB);
  EXPECT_TRUE(config.DB->dsn().parse_time);
  EXPECT_TRUE(config.DB->Ping().ok());
  // A successful start writes nothing to standard output.
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(NewMysqlTest, SecondHandleFailureEndsTheStartToo) {
  std::string good = server_->Dsn(db_->name());
  std::string bad = good + "?parseTime=yes";
  // Both opens run in the child. The first DSN is valid, so the exit and its message must come
  // from the second, whose "yes" is not an accepted bool.
  EXPECT_EXIT(
      {
        OpenAndIgnore(good);
        OpenAndIgnore(bad);
      },
      ::testing::ExitedWithCode(2), HasSubstr("invalid bool value: yes"));
}

}  // namespace
}  // namespace quarnel::db
