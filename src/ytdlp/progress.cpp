// Reading a yt-dlp child's output: its two pipes as streams of lines, and one
// standard-output line as what it says about the download.
#include <array>
#include <charconv>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>

#include <sys/random.h>

#include <re2/re2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hand_off.hpp"
#include "helpers.hpp"
#include "ytdlp/white_space.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {

namespace {

// One compiled pattern with the group numbers of the names we read, looked
// up once so that each line costs only the match itself.
struct Pattern {
  static constexpr std::size_t max_groups = 5;  // pattern 1 has four; room for the whole match
  RE2 re;
  std::array<int, 4> index{};

  Pattern(const char* text, std::initializer_list<const char*> names) : re(text) {
    const auto& named = re.NamedCapturingGroups();
    std::size_t i = 0;
    for (const char* name : names) index[i++] = named.at(name);
  }
};

// The captured texts of one successful match; a group that did not take
// part has a null data pointer, which is how it differs from an empty one.
struct Groups {
  std::array<re2::StringPiece, Pattern::max_groups> piece;
  const Pattern* pattern = nullptr;

  std::optional<std::string> operator[](std::size_t name) const {
    const re2::StringPiece& p = piece[pattern->index[name]];
    if (p.data() == nullptr) return std::nullopt;
    return std::string(trim_white_space({p.data(), p.size()}));
  }
};

std::optional<Groups> match(const Pattern& pattern, std::string_view line) {
  Groups groups;
  groups.pattern = &pattern;
  const int count = pattern.re.NumberOfCapturingGroups() + 1;
  if (!pattern.re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED,
                        groups.piece.data(), count))
    return std::nullopt;
  return groups;
}

// Function-local statics: compiled on first use, thread-safe, read-only after.
const Pattern& progress_pattern() {
  static const Pattern p(
      R"(^\[download\]\s+(?P<pct>[\d.]+)%\s+of\s+~?\s*(?P<total>[\d.]+\s*[KMGTP]?i?B))"
      R"((?:\s+at\s+(?P<speed>[\d.]+\s*[KMGTP]?i?B/s|Unknown\s*B/s))?)"
      R"((?:\s+ETA\s+(?P<eta>[\d:]+|Unknown))?)",
      {"pct", "total", "speed", "eta"});
  return p;
}
const Pattern& finished_pattern() {
  static const Pattern p(
      R"(^\[download\]\s+(?P<size>[\d.]+\s*[KMGTP]?i?B)\s+in\s+(?P<elapsed>[\d:]+))", {"size"});
  return p;
}
const Pattern& destination_pattern() {
  static const Pattern p(R"(\[download\] Destination:\s+(?P<path>.+))", {"path"});
  return p;
}
const Pattern& merge_pattern() {
  static const Pattern p(R"re(\[Merger\] Merging formats into "(?P<path>.+)")re", {"path"});
  return p;
}
const Pattern& audio_pattern() {
  static const Pattern p(R"(\[ExtractAudio\] Destination:\s+(?P<path>.+))", {"path"});
  return p;
}

// The whole text as a number, or nothing: "1.2.3" and "." are not numbers.
std::optional<double> to_number(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || stop != end) return std::nullopt;
  return value;
}

constexpr std::array<std::string_view, 5> postprocessing_markers = {
    "[ExtractAudio]", "[Merger]", "[Fixup", "[EmbedSubtitle]", "[Metadata]"};

// Every line break at the end goes, including a stray "\r" before end of
// stream; a "\r" inside the line is the line's own and stays.
std::string_view without_line_breaks(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

ParsedProgress parse_progress_line(std::string_view line) {
  if (auto g = match(progress_pattern(), line)) {
    auto pct = (*g)[0];
    return {.percent = pct ? to_number(*pct) : std::nullopt,
            .size_total = (*g)[1],
            .speed = (*g)[2],
            .eta = (*g)[3]};
  }
  if (auto g = match(finished_pattern(), line))
    return {.percent = 100.0, .size_downloaded = (*g)[0]};
  if (auto g = match(destination_pattern(), line)) return {.output_path = (*g)[0]};
  if (auto g = match(merge_pattern(), line))
    return {.output_path = (*g)[0], .postprocessing = true};
  if (auto g = match(audio_pattern(), line))
    return {.output_path = (*g)[0], .postprocessing = true};

  ParsedProgress nothing;
  for (std::string_view marker : postprocessing_markers)
    if (line.find(marker) != std::string_view::npos) nothing.postprocessing = true;
  return nothing;
}

std::string new_run_nonce() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's random source a token could be guessed, and a
      // guessed token makes a forged line count; nothing sensible can go on.
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xf];
  }
  return text;
}

std::vector<std::string> final_path_args(std::string_view nonce,
                                         const std::filesystem::path& file) {
  // after_move: once the file has its final name and place, after every
  // post-processor (merge, audio extraction) has run. "j" quotes as JSON.
  return {"--print-to-file", "after_move:" + std::string(nonce) + " %(filepath)j", file.string()};
}

std::optional<std::string> parse_final_path_line(std::string_view line, std::string_view nonce,
                                                 const std::filesystem::path& folder) {
  line = without_line_breaks(line);
  if (nonce.empty() || !line.starts_with(nonce) || line.substr(nonce.size(), 1) != " ")
    return std::nullopt;
  auto doc = Json::parse(line.substr(nonce.size() + 1), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_string()) return std::nullopt;
  const auto& text = doc.get_ref<const std::string&>();
  // "\u0000" would cut the path short for the system.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  const std::filesystem::path path(text);
  if (!path.is_absolute()) return std::nullopt;
  bool inside = path_below(path, folder);
  if (!inside) {
    // yt-dlp may name the folder by where its links lead.
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(folder, ec);
    inside = !ec && path_below(path, resolved);
  }
  if (!inside) return std::nullopt;
  return path.lexically_normal().string();
}

std::optional<std::string> final_path(std::string_view text, std::string_view nonce,
                                      const std::filesystem::path& folder) {
  std::optional<std::string> last;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (auto path = parse_final_path_line(text.substr(0, end), nonce, folder)) last = path;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return last;
}

Readers make_reader(Child& child) {
  return {.out = std::exchange(child.out, std::nullopt),
          .err = std::exchange(child.err, std::nullopt)};
}

asio::awaitable<void> read_lines(asio::posix::stream_descriptor stream,
                                 std::function<void(std::string_view line)> action) {
  std::array<char, 8192> buffer;
  // Bytes read but not yet handed on; `scanned` marks how far a line feed has
  // been looked for, so a line far longer than the buffer is still read in
  // linear time.
  std::string pending;
  std::size_t scanned = 0;

  auto hand_on = [&](std::string_view raw) {
    std::string_view line = without_line_breaks(raw);
    if (line.empty()) return;
    // An invalid byte costs only its own character: stopping here would
    // freeze the task's progress and could leave yt-dlp blocked on a full pipe.
    const std::string text = lossy_utf8(line);
    action(text);
  };

  for (;;) {
    auto [ec, n] =
        co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
      if (!pending.empty()) hand_on(pending);
      co_return;
    }
    // Any other failure ends the stream too; the child's exit status and its
    // standard error tell the caller what went wrong.
    if (ec) co_return;

    pending.append(buffer.data(), n);
    std::size_t start = 0;
    for (std::size_t feed; (feed = pending.find('\n', scanned)) != std::string::npos;) {
      hand_on(std::string_view(pending).substr(start, feed - start));
      start = scanned = feed + 1;
    }
    pending.erase(0, start);
    scanned = pending.size();
  }
}

asio::awaitable<void> read_apart(Readers readers, std::function<void(std::string_view line)> on_out,
                                 std::function<void(std::string_view line)> on_err) {
  // A context of its own, run by one thread, so that a line wakes that
  // thread alone. On a context that several threads run, the thread waiting
  // in the reactor hands each completion on and wakes an idle one to take
  // its place in the reactor: two wake-ups for every line of a download.
  asio::io_context pipes(1);
  std::exception_ptr failed;
  auto note = [&failed](std::exception_ptr error) {
    if (error && !failed) failed = error;
  };
  auto adopt = [&pipes](std::optional<asio::posix::stream_descriptor>& stream) {
    return asio::posix::stream_descriptor(pipes, stream->release());
  };
  if (readers.out) asio::co_spawn(pipes, read_lines(adopt(readers.out), std::move(on_out)), note);
  if (readers.err) asio::co_spawn(pipes, read_lines(adopt(readers.err), std::move(on_err)), note);
  // The thread is joined before `pipes` goes, whichever way this ends; a
  // stop (the awaiting coroutine destroyed) ends the run at once, even
  // while a grandchild that escaped its group still holds a pipe open.
  co_await on_blocking_thread([&pipes](std::stop_token stop) {
    std::stop_callback halt(stop, [&pipes] { pipes.stop(); });
    pipes.run();
    return true;
  });
  if (failed) std::rethrow_exception(failed);
}

}  // namespace tessaro::ytdlp
