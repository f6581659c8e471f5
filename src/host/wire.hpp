// The wire form of a call, the same for every front end: how a request body
// becomes the command's arguments and how a call's outcome becomes a status,
// a content type and a body. The page has one parser for every answer, so a
// front end must not answer a call in a form of its own.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "dispatch.hpp"
#include "types.hpp"

namespace tessaro::host {

// Every answer to a call is JSON: the command's value on success, and
// {"error": "<the user's message>"} on failure, whatever the status.
inline constexpr std::string_view kWireContentType = "application/json; charset=utf-8";

struct WireReply {
  unsigned status;
  std::string_view content_type;
  std::string body;
};

// An answer that carries only a message for the person, in the one error form.
WireReply wire_error(unsigned status, std::string_view message);

// A call's arguments from its request body: an empty body is no arguments;
// anything else must be one JSON value, or the call is answered with a 400
// before it reaches the dispatch.
std::expected<Json, WireReply> parse_call(std::string_view body);

// A command's outcome as it goes back: 200 with the value, 404 for a command
// that does not exist, 400 for any other failure.
WireReply wire_reply(const Outcome& outcome);

// One call from its request body to its answer, the way every front end runs
// it: the body read as the arguments, the command dispatched, the outcome put
// in the wire's form. Called on the interface thread; `answer` is called
// exactly once, there too, before this returns for a sync command and later
// for an async one.
void answer_call(App& app, std::string_view name, std::string_view body,
                 std::function<void(WireReply reply)> answer);

}  // namespace tessaro::host
