// The resource: OTEL_RESOURCE_ATTRIBUTES decoding, and the precedence of the SDK defaults,
// the environment and the configured attributes.
#include "platform/otel/sdk/resource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/otel/api/error_handler.h"

namespace otel::sdk::resource {
namespace {

// The text is all or nothing: "ok=1,k=%" gives nullopt, not the good ok=1 member. Only the first
// "=" splits a member, so "k=v=w" keeps "v=w", while a comma inside a value must come as %2C. Of
// two equal keys the later wins.
TEST(ResourceAttributesTest, DecodesMembersOrRejectsTheWholeText) {
  struct Case {
    std::string text;
    std::optional<ResourceAttributes> want;
  };
  const Case cases[] = {
      {"service.name=shop,deployment.environment=prod",
       ResourceAttributes{{"deployment.environment", "prod"}, {"service.name", "shop"}}},
      {" k = v , ,x=", ResourceAttributes{{"k", "v"}, {"x", ""}}},
      {"k=a%2Cb%3Dc,%6Bey=%E2%82%AC", ResourceAttributes{{"k", "a,b=c"}, {"key", "\xE2\x82\xAC"}}},
      {"k=v=w", ResourceAttributes{{"k", "v=w"}}},
      {"k=1,k=2", ResourceAttributes{{"k", "2"}}},
      {"", ResourceAttributes{}},
      {"novalue", std::nullopt},
      {"=v", std::nullopt},
      {"k=%G1", std::nullopt},
      {"ok=1,k=%", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseResourceAttributes(c.text), c.want) << c.text;
}

class EnvironmentTest : public ::testing::Test {
 protected:
  // The handler captures this fixture and writes to errors_, so TearDown must replace it before
  // the fixture is destroyed.
  void SetUp() override {
    otel::SetErrorHandler([this](std::string_view e) { errors_.emplace_back(e); });
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a variable left set would change the
    // resource that later tests build.
    unsetenv("OTEL_RESOURCE_ATTRIBUTES");
    unsetenv("OTEL_SERVICE_NAME");
    otel::SetErrorHandler(nullptr);
  }
  std::vector<std::string> errors_;
};

TEST_F(EnvironmentTest, ConfiguredNameBeatsServiceNameVariableBeatsAttributes) {
  setenv("OTEL_RESOURCE_ATTRIBUTES", "service.name=from-attributes,team=a%20b", 1);
  EXPECT_EQ(Resource::Create({}).ServiceName(), "from-attributes");
  setenv("OTEL_SERVICE_NAME", "from-variable", 1);
  EXPECT_EQ(Resource::Create({}).ServiceName(), "from-variable");
  // Both variables are still set here, so one resource shows each layer: the name from the caller,
  // team from the environment and telemetry.sdk.language from the defaults.
  Resource r = Resource::Create({{"service.name", "configured"}});
  EXPECT_EQ(r.ServiceName(), "configured");
  EXPECT_EQ(r.GetAttributes().at("team"), "a b");
  EXPECT_EQ(r.GetAttributes().at("telemetry.sdk.language"), "cpp");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(EnvironmentTest, UndecodableAttributesAreDroppedAndReported) {
  setenv("OTEL_RESOURCE_ATTRIBUTES", "team=x,broken", 1);
  setenv("OTEL_SERVICE_NAME", "", 1);  // empty counts as unset
  Resource r = Resource::Create({});
  EXPECT_EQ(r.GetAttributes().count("team"), 0u);
  // Only the prefix is checked, because the rest depends on the name of the test program.
  EXPECT_TRUE(r.ServiceName().starts_with("unknown_service:")) << r.ServiceName();
  // Stops the test here on a wrong count, since the next line reads errors_[0].
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("OTEL_RESOURCE_ATTRIBUTES"), std::string::npos) << errors_[0];
}

}  // namespace
}  // namespace otel::sdk::resource
