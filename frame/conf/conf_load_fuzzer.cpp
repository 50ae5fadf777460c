// Fuzz target of the configuration loader: any file name and content must end in a record
// or a message, never a crash or a hang. An input is the file's path on its first line and
// the file's content after it, so the extension rule is exercised with the three syntaxes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/conf/loader.h"
#include "frame/conf/settings_binding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  const std::string_view path = input.substr(0, line_end);
  const std::string_view content =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  using quarnel::frame::conf::ParseDocument;
  const auto document = ParseDocument(path, content);
  if (document.ok()) {
    (void)quarnel::frame::conf::ServiceConfSchema().Bind(document.value());
    (void)quarnel::frame::conf::RpcServerConfSchema().Bind(document.value());
  }
  return 0;
}
