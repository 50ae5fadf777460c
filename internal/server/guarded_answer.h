// Answering a call from a logic result on whatever thread computed it.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "frame/chain/handler.h"
#include "frame/core/result.h"
#include "pb/quarnel_server.h"

namespace quarnel::server {

// Runs `logic` (returning a frame::Result<std::unique_ptr<Reply>>) and answers with its reply,
// or with its error and no reply.
// An exception escaping `logic` is answered as a panic carrying its text and the stack of
// this thread, so that the chain's recovery turns it into 13 INTERNAL: on an executor's
// thread nothing else would catch it. `answer` is called exactly once, outside the guard.
template <typename Reply, typename Logic>
void AnswerGuarded(Logic&& logic, const pb::Answer<Reply>& answer) {
  std::optional<frame::Result<std::unique_ptr<Reply>>> out;
  frame::chain::RunGuarded([&] { out.emplace(std::forward<Logic>(logic)()); },
                           [&](frame::Error panic) { out.emplace(std::move(panic)); });
  if (!out->ok()) {
    answer(nullptr, out->error());
    return;
  }
  answer(std::move(*out).value(), {});
}

}  // namespace quarnel::server
