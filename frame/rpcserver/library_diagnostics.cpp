#include "frame/rpcserver/library_diagnostics.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include <mutex>
#include <string>

#include "frame/log/log.h"

namespace quarnel::frame::rpc {
namespace {

void TransportDiagnostic(gpr_log_func_args* args) {
  if (args->severity == GPR_LOG_SEVERITY_ERROR) log::Errorf("{}", args->message);
}

void ProtobufDiagnostic(google::protobuf::LogLevel level, const char* /*filename*/, int /*line*/,
                        const std::string& message) {
  if (level == google::protobuf::LOGLEVEL_FATAL) {
    // The library ends the process after this: the line must not be throttled away.
    log::Error(message);
  } else if (level == google::protobuf::LOGLEVEL_ERROR) {
    log::ThrottledError(message);
  }
}

}  // namespace

void RouteLibraryDiagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_function(TransportDiagnostic);
    google::protobuf::SetLogHandler(ProtobufDiagnostic);
  });
}

}  // namespace quarnel::frame::rpc
