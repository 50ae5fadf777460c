// Answering a call from a logic outcome on whatever thread computed it.
#pragma once

#include <utility>

#include "frame/chain/handler.h"
#include "internal/logic/outcome.h"
#include "pb/quarnel_server.h"

namespace quarnel::server {

// Runs `logic` (returning a logic::Outcome<Reply>) and answers with its reply and error.
// An exception escaping `logic` is answered as a panic carrying its text and the stack of
// this thread, so that the chain's recovery turns it into 13 INTERNAL: on an executor's
// thread nothing else would catch it. `answer` is called exactly once, outside the guard.
template <typename Reply, typename Logic>
void AnswerGuarded(Logic&& logic, const pb::Answer<Reply>& answer) {
  logic::Outcome<Reply> out;
  frame::rpc::RunGuarded([&] { out = std::forward<Logic>(logic)(); },
                         [&](frame::Error panic) {
                           out = {nullptr, std::move(panic)};
                         });
  answer(std::move(out.reply), std::move(out.err));
}

}  // namespace quarnel::server
