/*
 * Drives one running service from two sides: the gRPC stub sends requests to the process, while
 * Run and Select reach its scratch database directly through server_. That lets a test prepare
 * rows and check the effect of a call without relying on the service's own answers. service_ has
 * to be built before stub_, whose channel comes from the process.
 */
#include "tests/process/logic_service.h"

#include <gtest/gtest.h>

namespace quarnel::testing {

namespace {

using namespace std::chrono_literals;

// The deadline is a fixed point in time, so it is set on a fresh context right before each call.
void WithDeadline(grpc::ClientContext& ctx) {
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
}

}  // namespace

// The per-call log lines go to standard error, so that standard output holds the banner and
// the SQL log only.
QuarnelService::QuarnelService(const db::testing::TestServer& server, std::string dsn_params)
    : server_(server),
      service_(server, "Name: logic\nListenOn: 127.0.0.1:{port}\nLog:\n  Level: error\n",
               dsn_params),
      stub_(pb::QuarnelCenter::NewStub(service_.process().Channel())) {}

grpc::Status QuarnelService::SearchTv(const std::string& name, pb::SearchTvReplay* reply) {
  grpc::ClientContext ctx;
  WithDeadline(ctx);
  pb::SearchTvReq req;
  req.set_tvname(name);
  return stub_->SearchTv(&ctx, req, reply);
}

grpc::Status QuarnelService::UpdateTv(const pb::UpdateTvReq& req) {
  grpc::ClientContext ctx;
  WithDeadline(ctx);
  pb::UpdateTvReplay reply;
  return stub_->UpdateTv(&ctx, req, &reply);
}

grpc::Status QuarnelService::Auth(const std::string& mac, bool* enable) {
  grpc::ClientContext ctx;
  WithDeadline(ctx);
  pb::AuthReq req;
  req.set_mac(mac);
  pb::AuthReplay reply;
  // *enable is written whatever the status, so it means something only after an OK status.
  grpc::Status status = stub_->Auth(&ctx, req, &reply);
  *enable = reply.enable();
  return status;
}

void QuarnelService::Run(const std::string& sql) {
  frame::Error err = server_.Run(sql, service_.dbname());
  // A failed ASSERT returns from Run only; the calling test goes on.
  ASSERT_TRUE(err.ok()) << err.text() << "\n" << sql;
}

std::vector<std::string> QuarnelService::Select(std::string select) {
  // Each pass replaces the first "{db}" left, 4 characters long, with the quoted name, until none
  // remains.
  for (size_t at; (at = select.find("{db}")) != std::string::npos;) {
    select.replace(at, 4, "`" + service_.dbname() + "`");
  }
  return SelectRows(server_, select);
}

std::vector<uint64_t> IdsOf(const pb::SearchTvReplay& reply) {
  std::vector<uint64_t> ids;
  for (const pb::Tv& tv : reply.tv()) ids.push_back(tv.id());
  return ids;
}

}  // namespace quarnel::testing
