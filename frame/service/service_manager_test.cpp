#include "frame/service/service_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "frame/service/service_manager_testing.h"

namespace quarnel::frame::service {
namespace {

using namespace std::chrono_literals;
using testing::NotifySocket;

TEST(ServiceManagerTest, MessagesAsTheManagerReadsThem) {
  TempDir dir;
  NotifySocket manager(dir);
  ASSERT_EQ(setenv("NOTIFY_SOCKET", manager.path().c_str(), 1), 0);
  struct Case {
    Error (*notify)(std::string_view);
    std::string status;
    std::string want;
  };
  const Case cases[] = {
      {NotifyReady, "Serving at :8080", "READY=1\nSTATUS=Serving at :8080"},
      {NotifyStopping, "Draining", "STOPPING=1\nSTATUS=Draining"},
      {NotifyStatus, "Failed: listen tcp x", "STATUS=Failed: listen tcp x"},
      // A status quoting outside text stays one assignment: a line break in it must not
      // start one of its own.
      {NotifyStatus, "Failed: a\nREADY=1\r\nb", "STATUS=Failed: a READY=1  b"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.notify(c.status)) << c.want;
    EXPECT_EQ(manager.Next(5s), c.want);
  }
  unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceManagerTest, NothingWithoutANotificationSocket) {
  TempDir dir;
  NotifySocket manager(dir);
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(NotifyReady("Serving"));
  EXPECT_FALSE(NotifyStopping("Draining"));
  EXPECT_EQ(manager.Rest(), std::vector<std::string>{});
}

TEST(ServiceManagerTest, AManagerThatIsGoneIsAnError) {
  TempDir dir;
  ASSERT_EQ(setenv("NOTIFY_SOCKET", (dir.path() + "/gone").c_str(), 1), 0);
  Error err = NotifyReady("Serving");
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(err.text(), "service manager notification failed: No such file or directory");
}

}  // namespace
}  // namespace quarnel::frame::service
