/*
 * Maps the configuration file's keys to the fields of Config and hands that mapping to the generic
 * loader.
 */
#include "internal/config/config.h"

#include "frame/conf/loader.h"
#include "frame/conf/settings_binding.h"

namespace quarnel::config {

const frame::conf::Schema<Config>& ConfigSchema() {
  using frame::conf::Embedded;
  using frame::conf::Field;
  using frame::conf::Group;
  using frame::conf::Schema;
  // Built on the first call and shared afterwards. Order matters: an earlier field's error is
  // reported before a later one's, as with Mode before DB.
  static const Schema<Config> schema{
      Embedded(&Config::Service, frame::conf::ServiceConfSchema()),
      Embedded(&Config::Server, frame::conf::RpcServerConfSchema()),
      Group("DB", &Config::DB,
            Schema<DbConf>{Field("DataSource", &DbConf::DataSource),
                           Field("MaxIdleConns", &DbConf::MaxIdleConns).Default("2")}),
      Field("HealthyFilter", &Config::HealthyFilter),
  };
  return schema;
}

frame::Result<Config> Load(const std::string& path) {
  return frame::conf::Load(path, ConfigSchema());
}

}  // namespace quarnel::config
