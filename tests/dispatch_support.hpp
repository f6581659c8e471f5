// Drives one command through the dispatcher from a test, with the test's own
// io_context standing in for the UI thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "dispatch.hpp"

namespace tessaro::test {

// Dispatches and runs `ui` (on this thread) until the reply arrives. `ui`
// must hold work, so that run_one() waits for the reply instead of returning.
inline Outcome call_on_ui(App& app, asio::io_context& ui, std::span<const Command> table,
                          std::string_view name, const Json& args) {
  std::optional<Outcome> outcome;
  dispatch(app, table, name, args, [&](Outcome o) { outcome = std::move(o); });
  while (!outcome) ui.run_one();
  return std::move(*outcome);
}

}  // namespace tessaro::test
