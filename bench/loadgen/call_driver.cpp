#include "bench/loadgen/call_driver.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/loadgen/registered_targets.h"
#include "bench/loadgen/unsent_call.h"

namespace quarnel::bench {

using frame::Error;
using Clock = std::chrono::steady_clock;

namespace {

// Run-wide state shared by the workers; constant after the start except the atomics.
struct Shared {
  const LoadOptions& options;
  const RequestTemplate& request;
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  RegisteredTargets* targets = nullptr;  // set instead of channels with a registry
  Clock::time_point start;
  Clock::time_point window_start;  // calls scheduled from here on are measured ...
  Clock::time_point window_end;    // ... up to here (duration runs only)
  std::atomic<uint64_t> next_seq{0};
  std::atomic<bool> reply_printed{false};
  std::mutex error_mu;
  Error render_error;  // guarded by error_mu
};

// A call sent to a failing instance goes to at most this many instances in all.
constexpr int kMaxAttempts = 3;

struct Call {
  uint64_t seq = 0;
  grpc::ByteBuffer request;
  std::unique_ptr<grpc::ClientContext> ctx;
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> reader;
  grpc::ByteBuffer reply;
  grpc::Status status;
  Clock::time_point start;  // scheduled (open loop) or issue time
  std::optional<std::chrono::system_clock::time_point> deadline;  // kept across attempts
  bool measured = false;
  std::shared_ptr<Instance> instance;  // with a registry: where the call went
  int attempts = 0;
};

// One thread, one completion queue, a fixed set of call slots.
class Worker {
 public:
  Worker(Shared& shared, int first_slot, int slots, std::optional<double> rate)
      : shared_(shared), first_slot_(first_slot), calls_(slots), rate_(rate) {
    for (auto& ch : shared.channels) stubs_.push_back(std::make_unique<grpc::GenericStub>(ch));
    figures_.expected_code = shared.options.expected_code;
  }

  void Run() {
    if (rate_) {
      RunOpen();
    } else {
      RunClosed();
    }
    cq_.Shutdown();
    void* tag;
    bool ok;
    while (cq_.Next(&tag, &ok)) {
    }
  }

  const RunFigures& figures() const { return figures_; }
  // The sequence numbers of the calls answered with the expected code (with acked_file).
  const std::vector<uint64_t>& acked() const { return acked_; }
  Clock::time_point last_completion() const { return last_completion_; }

 private:
  bool Measured(Clock::time_point start) const {
    if (shared_.options.calls) return true;
    return start >= shared_.window_start && start < shared_.window_end;
  }
  bool MayIssueAt(Clock::time_point t) const {
    return shared_.options.calls || t < shared_.window_end;
  }

  // Starts call number `seq` in `slot`; false when the call budget is spent or the request
  // cannot be encoded.
  bool Issue(size_t slot, Clock::time_point start) {
    uint64_t seq = shared_.next_seq.fetch_add(1, std::memory_order_relaxed);
    if (shared_.options.calls && seq >= *shared_.options.calls) return false;
    auto request = shared_.request.Render(seq);
    if (!request.ok()) {
      std::lock_guard lock(shared_.error_mu);
      if (shared_.render_error.ok()) shared_.render_error = request.error();
      return false;
    }
    Call& c = calls_[slot];
    c.seq = seq;
    c.request = std::move(*request);
    c.deadline.reset();
    if (shared_.options.call_timeout.count() > 0) {
      c.deadline = std::chrono::system_clock::now() + shared_.options.call_timeout;
    }
    c.start = start;
    c.measured = Measured(start);
    c.attempts = 0;
    if (rate_ && c.measured) figures_.issue_lag.Record(Clock::now() - start);
    grpc::GenericStub* stub = nullptr;
    if (shared_.targets != nullptr) {
      c.instance = shared_.targets->Next();
      stub = c.instance->stub.get();
    } else {
      stub = stubs_[(first_slot_ + slot) % stubs_.size()].get();
    }
    Send(slot, *stub);
    ++outstanding_;
    return true;
  }

  // Starts an attempt of the call in `slot` over `stub`.
  void Send(size_t slot, grpc::GenericStub& stub) {
    Call& c = calls_[slot];
    c.ctx = std::make_unique<grpc::ClientContext>();
    if (c.deadline) c.ctx->set_deadline(*c.deadline);
    for (const auto& [key, value] : shared_.options.metadata) c.ctx->AddMetadata(key, value);
    ++c.attempts;
    c.reader = stub.PrepareUnaryCall(c.ctx.get(), shared_.request.full_method(), c.request, &cq_);
    c.reader->StartCall();
    c.reader->Finish(&c.reply, &c.status, reinterpret_cast<void*>(slot));
  }

  // With a registry: a call that failed before it reached a server goes to another
  // instance, as the runtime's transparent retry would send it again; true when it went.
  bool SentElsewhere(size_t slot) {
    Call& c = calls_[slot];
    if (!c.instance || c.attempts >= kMaxAttempts || !NeverReachedAServer(c.status, *c.ctx)) {
      return false;
    }
    c.instance->MarkUnavailable();
    std::shared_ptr<Instance> other = shared_.targets->NextOtherThan(*c.instance);
    if (!other) return false;
    c.instance = std::move(other);
    c.reader.reset();
    c.reply.Clear();
    ++figures_.retried;
    Send(slot, *c.instance->stub);
    return true;
  }

  // Counts the call in `slot` that just finished, unless it went to another instance;
  // false then (the slot is still busy).
  bool Complete(size_t slot) {
    if (SentElsewhere(slot)) return false;
    Clock::time_point now = Clock::now();
    Call& c = calls_[slot];
    --outstanding_;
    int code = static_cast<int>(c.status.error_code());
    if (code == shared_.options.expected_code && !shared_.options.acked_file.empty()) {
      acked_.push_back(c.seq);
    }
    if (c.measured) {
      figures_.Count(code, now - c.start, c.status.error_message());
      last_completion_ = std::max(last_completion_, now);
    }
    if (c.instance) {
      if (code == shared_.options.expected_code) {
        c.instance->ok.fetch_add(1, std::memory_order_relaxed);
        shared_.targets->CountOk();
      } else {
        c.instance->failed.fetch_add(1, std::memory_order_relaxed);
        if (c.status.error_code() == grpc::StatusCode::UNAVAILABLE) c.instance->MarkUnavailable();
      }
      c.instance.reset();
    }
    if (shared_.options.print_reply && code == shared_.options.expected_code &&
        !shared_.reply_printed.exchange(true)) {
      PrintReply(c.reply);
    }
    c.reader.reset();
    c.ctx.reset();
    c.reply.Clear();
    c.request.Clear();
    return true;
  }

  void PrintReply(grpc::ByteBuffer& reply) {
    const auto* type = shared_.request.reply_type();
    std::unique_ptr<google::protobuf::Message> msg(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
    grpc::ProtoBufferReader in(&reply);
    if (msg->ParseFromZeroCopyStream(&in)) {
      std::printf("first_reply %s {%s}\n", type->name().c_str(), msg->ShortDebugString().c_str());
    } else {
      std::printf("first_reply undecodable (%zu bytes)\n", reply.Length());
    }
  }

  bool NextCompletion(size_t& slot) {
    void* tag;
    bool ok;
    if (!cq_.Next(&tag, &ok)) return false;
    slot = reinterpret_cast<size_t>(tag);
    return true;
  }

  void RunClosed() {
    for (size_t s = 0; s < calls_.size(); ++s) {
      if (!Issue(s, Clock::now())) break;
    }
    size_t slot;
    while (outstanding_ > 0 && NextCompletion(slot)) {
      if (!Complete(slot)) continue;
      Clock::time_point now = Clock::now();
      if (MayIssueAt(now)) Issue(slot, now);
    }
  }

  void RunOpen() {
    // This worker's share of the schedule: call k is due at start + k / rate.
    const double ns_per_call = 1e9 / *rate_;
    uint64_t k = 0;
    auto due = [&] {
      return shared_.start + std::chrono::nanoseconds(static_cast<int64_t>(k * ns_per_call));
    };
    std::vector<size_t> free(calls_.size());
    for (size_t s = 0; s < free.size(); ++s) free[s] = free.size() - 1 - s;
    bool exhausted = false;
    for (;;) {
      Clock::time_point now = Clock::now();
      while (!exhausted && !free.empty() && due() <= now) {
        if (!MayIssueAt(due()) || !Issue(free.back(), due())) {
          exhausted = true;
          break;
        }
        free.pop_back();
        ++k;
      }
      exhausted = exhausted || !MayIssueAt(due());
      if (exhausted && outstanding_ == 0) return;
      // Sleep in the queue until a call ends or the next one is due.
      auto wake = !exhausted && !free.empty() ? std::chrono::system_clock::now() + (due() - now)
                                              : std::chrono::system_clock::time_point::max();
      void* tag;
      bool ok;
      auto got = cq_.AsyncNext(&tag, &ok, wake);
      if (got == grpc::CompletionQueue::SHUTDOWN) return;
      if (got == grpc::CompletionQueue::GOT_EVENT) {
        size_t slot = reinterpret_cast<size_t>(tag);
        if (Complete(slot)) free.push_back(slot);
      }
    }
  }

  Shared& shared_;
  const int first_slot_;
  std::vector<Call> calls_;
  const std::optional<double> rate_;
  std::vector<std::unique_ptr<grpc::GenericStub>> stubs_;
  grpc::CompletionQueue cq_;
  size_t outstanding_ = 0;
  RunFigures figures_;
  std::vector<uint64_t> acked_;
  Clock::time_point last_completion_{};
};

frame::Result<std::vector<std::shared_ptr<grpc::Channel>>> Connect(const LoadOptions& o) {
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  for (int i = 0; i < o.connections; ++i) {
    grpc::ChannelArguments args;
    // Channels with equal arguments would share one connection: give each its own pool and
    // a distinct argument.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt("quarnel.loadgen.connection", i);
    args.SetMaxReceiveMessageSize(-1);
    // Every call is counted as the server answered it; the retry layer would also cost the
    // generator time per call.
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    auto ch = grpc::CreateCustomChannel(o.target, grpc::InsecureChannelCredentials(), args);
    if (!ch->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(5))) {
      return Error::Plain("cannot connect to " + o.target);
    }
    channels.push_back(std::move(ch));
  }
  return channels;
}

// One sequence number a line, in increasing order.
Error WriteAcked(const std::string& path, const std::vector<std::unique_ptr<Worker>>& workers) {
  std::vector<uint64_t> acked;
  for (const auto& w : workers) acked.insert(acked.end(), w->acked().begin(), w->acked().end());
  std::sort(acked.begin(), acked.end());
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return Error::Plain("cannot write " + path);
  for (uint64_t seq : acked) std::fprintf(out, "%llu\n", static_cast<unsigned long long>(seq));
  if (std::fclose(out) != 0) return Error::Plain("cannot write " + path);
  return {};
}

}  // namespace

frame::Result<RunFigures> RunLoad(const LoadOptions& options, const RequestTemplate& request) {
  std::unique_ptr<RegisteredTargets> targets;
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  if (!options.etcd.empty()) {
    auto followed = RegisteredTargets::Follow(options.etcd, options.etcd_key, stdout);
    if (!followed.ok()) return followed.error();
    targets = std::move(*followed);
  } else {
    auto connected = Connect(options);
    if (!connected.ok()) return connected.error();
    channels = std::move(*connected);
  }
  Shared shared{options, request, std::move(channels)};
  shared.targets = targets.get();
  std::printf("running\n");
  std::fflush(stdout);

  const int threads = std::max(1, std::min(options.threads, options.concurrency));
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0, first = 0; t < threads; ++t) {
    int slots = options.concurrency / threads + (t < options.concurrency % threads ? 1 : 0);
    std::optional<double> rate;
    if (options.rate) rate = *options.rate / threads;
    workers.push_back(std::make_unique<Worker>(shared, first, slots, rate));
    first += slots;
  }

  double cpu_before = ProcessCpuSeconds();
  shared.start = Clock::now();
  shared.window_start = options.calls ? shared.start : shared.start + options.warmup;
  shared.window_end = shared.window_start + options.duration;
  std::vector<std::thread> running;
  for (auto& w : workers) running.emplace_back([&w] { w->Run(); });
  for (auto& t : running) t.join();
  Clock::time_point finished = Clock::now();
  double cpu = ProcessCpuSeconds() - cpu_before;

  if (!shared.render_error.ok()) return shared.render_error;
  if (!options.acked_file.empty()) {
    if (Error err = WriteAcked(options.acked_file, workers)) return err;
  }
  RunFigures all;
  all.expected_code = options.expected_code;
  Clock::time_point last = shared.window_start;
  for (auto& w : workers) {
    all.Merge(w->figures());
    last = std::max(last, w->last_completion());
  }
  all.elapsed = last - shared.window_start;
  all.sent = shared.next_seq.load();
  if (options.calls) all.sent = std::min(all.sent, *options.calls);
  all.cpu_util = cpu / std::chrono::duration<double>(finished - shared.start).count();
  if (targets) {
    for (const auto& inst : targets->Seen()) {
      auto& counts = all.per_instance[inst->address];
      counts.first += inst->ok.load();
      counts.second += inst->failed.load();
    }
  }
  return all;
}

}  // namespace quarnel::bench
