// What a logic method returns: a reply, or an error with which the server answers instead
// (the reply is then discarded).
#pragma once

#include <memory>

#include "frame/core/error.h"

namespace quarnel::logic {

template <typename Reply>
struct Outcome {
  std::unique_ptr<Reply> reply;
  frame::Error err;
};

}  // namespace quarnel::logic
