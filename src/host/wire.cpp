/*
 * Carries one call from request body to reply: answer_call parses the arguments, answers at once
 * if that fails, and otherwise dispatches the command with a callback that turns its outcome into
 * the reply.
 */
#include "host/wire.hpp"

#include <utility>

namespace tessaro::host {

WireReply wire_error(unsigned status, std::string_view message) {
  return {status, kWireContentType, dump_compact(Json{{"error", std::string(message)}})};
}

std::expected<Json, WireReply> parse_call(std::string_view body) {
  if (body.empty()) return Json::object();
  // With exceptions switched off, bad text comes back as a discarded value, which the next line
  // tests, rather than as a throw.
  Json args = Json::parse(body, nullptr, false);
  if (args.is_discarded()) return std::unexpected(wire_error(400, "请求体不是有效的 JSON"));
  return args;
}

WireReply wire_reply(const Outcome& outcome) {
  if (outcome) return {200, kWireContentType, dump_compact(*outcome)};
  unsigned status = outcome.error().kind == FailureKind::unknown ? 404 : 400;
  return wire_error(status, outcome.error().message);
}

void answer_call(App& app, std::string_view name, std::string_view body,
                 std::function<void(WireReply reply)> answer) {
  auto args = parse_call(body);
  if (!args) {
    answer(std::move(args.error()));
    return;
  }
  dispatch(app, name, *args,
           [answer = std::move(answer)](Outcome outcome) { answer(wire_reply(outcome)); });
}

}  // namespace tessaro::host
