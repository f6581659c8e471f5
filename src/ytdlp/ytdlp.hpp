// The yt-dlp adapter: everything that knows how yt-dlp is found, called and
// read. Pure functions where possible; the ones that run the tool are Asio
// coroutines over the spawner in process.hpp.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "process.hpp"
#include "types.hpp"

namespace tessaro::ytdlp {

// --- finding the tools (locate.cpp) ----------------------------------------

// The installer's file name for this platform: yt-dlp_macos, yt-dlp_linux or
// yt-dlp_linux_aarch64.
std::string_view asset_name();
// ~/.tessaro/bin/<asset name>; nothing when there is no home folder.
std::optional<std::filesystem::path> private_tool_path();
// The fixed search folders, in order (the home-based ones only with a home).
std::vector<std::string> tool_search_dirs();
// First hit of: the configured file, the private tool (yt-dlp only), the
// search folders, then the application's PATH (executables only).
std::optional<std::filesystem::path> find_binary(std::string_view name,
                                                 const std::optional<std::string>& configured);
// The PATH every yt-dlp child gets: the user's own, then the search folders.
std::string enriched_path();
// `<program> --version`, on that PATH.
SpawnOptions version_query(const std::filesystem::path& program);
asio::awaitable<YtDlpStatus> check_status(std::optional<std::string> ytdlp_path,
                                          std::optional<std::string> ffmpeg_path);

// --- the JavaScript runtime (runtime.cpp) -----------------------------------

// How long one program may take to answer "--version" before it is killed
// and passed over.
inline constexpr std::chrono::milliseconds runtime_query_limit{5000};
inline constexpr std::chrono::milliseconds ytdlp_query_limit{15000};

// yt-dlp's version date, YYYY.MM.DD with an optional fourth part (a nightly's
// build number), as four numbers; nothing for any other text.
std::optional<std::array<std::uint32_t, 4>> parse_ytdlp_version(std::string_view text);
// Whether the text is a version date and nothing else (no space around it):
// the form in which a version read from outside is kept.
bool is_plain_ytdlp_version(std::string_view text);
// Whether yt-dlp of that version knows "--js-runtimes" (2025.11.12 or newer).
// An unreadable or missing version does not: an older yt-dlp refuses the
// unknown option and would fail every run.
bool ytdlp_takes_js_runtimes(const std::optional<std::string>& version);
// The version a runtime's "--version" output names, for name deno, node, bun
// or qjs; nothing when the output is not that program's answer.
std::optional<std::string> parse_runtime_version(std::string_view name, std::string_view output);
// Whether yt-dlp accepts that runtime version (deno 2.0.0, node 20, bun 1.0.31,
// any qjs).
bool runtime_new_enough(std::string_view name, std::string_view version);
// "--js-runtimes NAME:PATH" when yt-dlp of that version takes it and a
// runtime was found; nothing otherwise.
std::vector<std::string> js_runtime_args(const std::optional<std::string>& ytdlp_version,
                                         const std::optional<JsRuntime>& runtime);
// The first new enough runtime of: deno in the private tool folder, then deno,
// node, bun and qjs, each in the search folders and then the PATH. Each
// program's answer is kept for as long as its file stays the same.
asio::awaitable<std::optional<JsRuntime>> find_js_runtime(
    std::chrono::milliseconds limit = runtime_query_limit);
// What "yt-dlp --version" prints when it succeeds; nothing when it does not
// (a tool that will not start still counts as installed: the page then shows
// it without a version). Always asked afresh, and its answer kept for
// js_runtime_options.
asio::awaitable<std::optional<std::string>> installed_ytdlp_version(std::filesystem::path ytdlp);
// The options a run of `ytdlp` that reaches a site gets for the runtime
// (js_runtime_args of its version and the runtime found), from the same cache.
asio::awaitable<std::vector<std::string>> js_runtime_options(std::filesystem::path ytdlp);
// The same for a runtime already looked for (nothing: none was found).
asio::awaitable<std::vector<std::string>> js_runtime_options(std::filesystem::path ytdlp,
                                                             std::optional<JsRuntime> runtime);
// How a run looks for the runtime; an empty one means find_js_runtime.
using RuntimeFinder = std::function<asio::awaitable<std::optional<JsRuntime>>()>;
// The runtime `finder` finds, or find_js_runtime's when it is empty.
asio::awaitable<std::optional<JsRuntime>> find_runtime_with(RuntimeFinder finder);

// The variables that give a yt-dlp child its proxy when the address holds a
// user name or password (an "@" before the host): such an address must not
// go on the command line, which every local user can read in ps, while the
// environment of a process is readable only by its owner. yt-dlp takes
// http_proxy and https_proxy as it would take "--proxy"; the other proxy
// variables (and no_proxy, which would let some hosts bypass the proxy) are
// removed so that the chosen proxy applies to every request. Empty for no
// proxy or one without credentials, which stays on the command line.
std::map<std::string, std::optional<std::string>> proxy_environment(
    const std::optional<std::string>& proxy);
bool proxy_has_credentials(std::string_view proxy);

// --- command lines (args.cpp) ------------------------------------------------

// The lower-cased host without its leading "www." labels; nothing when the
// text is not an absolute URL with a host.
std::optional<std::string> host_of(std::string_view url);
std::vector<std::string> site_specific_args(std::string_view url);
// A yt-dlp command line: our options, then "--", then the one address.
// yt-dlp reads nothing after "--" as an option, so no address can ever
// become one; every command line that names a site is made here.
std::vector<std::string> with_address(std::vector<std::string> options, std::string_view address);

// The most bytes one name may have on the common file systems.
inline constexpr std::size_t kMaxNameBytes = 255;
// The file-name template as the command line gives it to yt-dlp: every text
// field (title, uploader, album...) cut, in bytes of UTF-8 and never inside a
// character, to its share of the 255 bytes of its name, leaving room for the
// template's other text, its short fields and the suffixes yt-dlp adds while
// it works. A smaller precision that is already there stays; nothing else of
// the template changes, so it names the same folders and options as before.
std::string bounded_name_template(std::string_view name_template);

// One option that a request's extra arguments may name, and whether it
// takes a value (given as "--name=value" or as the next text).
struct ExtraOption {
  std::string_view name;
  bool takes_value;
};
std::span<const ExtraOption> allowed_extra_options();
// The extra arguments that pass the allowlist, in order: each allowed option
// with its value. Every other text, an option's missing value and the
// separate value of a refused option included, is left out with the warning
// "已拦截危险参数: {}".
std::vector<std::string> allowed_extra_args(const std::vector<std::string>& texts);

// Whether a subtitle language of a request may reach --sub-langs: 1 to 32
// letters, digits, "-", "_", "." or "*", not starting with "-". The others
// are left out of the list with the warning "字幕语言被忽略: {}".
bool subtitle_language_allowed(std::string_view language);

// The download's whole command line: every option (the fixed ones, the
// site's, the request's, the allowed extra arguments and, when given, the
// ffmpeg folder), then "--" and the request's address.
// `run_options` are the options of this one run (the channel of the finished
// file's path, final_path_args); they go before the extra arguments.
std::vector<std::string> build_args(const DownloadRequest& request, const AppSettings& settings,
                                    const std::vector<std::string>& run_options = {},
                                    const std::optional<std::string>& ffmpeg_dir = std::nullopt);
// The proxy a download uses: the request's when present (even when empty),
// otherwise the settings'.
std::optional<std::string> chosen_proxy(const DownloadRequest& request,
                                        const AppSettings& settings);

// --- output lines (progress.cpp) ---------------------------------------------

struct ParsedProgress {
  std::optional<double> percent;
  std::optional<std::string> size_total;
  std::optional<std::string> speed;
  std::optional<std::string> eta;
  std::optional<std::string> output_path;
  std::optional<std::string> size_downloaded;
  bool postprocessing = false;
  bool operator==(const ParsedProgress&) const = default;
};
ParsedProgress parse_progress_line(std::string_view line);

// The finished file. yt-dlp prints titles verbatim, so a line on standard
// output ("[download] Destination: ...") can be forged by any web page and
// never decides where the file is. Instead yt-dlp appends, after it has moved
// each finished file into place, one line to a file in a private folder of
// this run: a random token of the run, a space, and the path as a JSON string
// (which survives any character of a title).

// 32 hex digits from the system's random source, new for every run.
std::string new_run_nonce();
// The options that make yt-dlp write those lines to `file`. The file's name
// is itself an output template to yt-dlp, so it must hold no "%" or "$";
// the caller makes it of plain characters.
std::vector<std::string> final_path_args(std::string_view nonce, const std::filesystem::path& file);
// The path one such line reports, lexically normalised, when the line carries
// this run's token and a JSON string naming an absolute path below `folder`
// (compared as written, and again after resolving the links of the folder);
// nothing otherwise.
std::optional<std::string> parse_final_path_line(std::string_view line, std::string_view nonce,
                                                 const std::filesystem::path& folder);
// The last path the whole file's text reports, or nothing.
std::optional<std::string> final_path(std::string_view text, std::string_view nonce,
                                      const std::filesystem::path& folder);

struct Readers {
  std::optional<asio::posix::stream_descriptor> out;
  std::optional<asio::posix::stream_descriptor> err;
};
// Takes the two pipes out of the child; the child stays with the caller.
Readers make_reader(Child& child);
// Reads to the end of the stream, which it owns meanwhile, and hands each
// non-empty line (line breaks removed from its end) to `action`.
asio::awaitable<void> read_lines(asio::posix::stream_descriptor stream,
                                 std::function<void(std::string_view line)> action);
// Reads both pipes to their end as read_lines does, on one thread of its own
// that nothing else runs on, and completes once both have ended. The actions
// run on that thread, one line at a time, each stream's lines in their order.
// Destroying the awaiting coroutine stops the reading and joins the thread.
asio::awaitable<void> read_apart(Readers readers, std::function<void(std::string_view line)> on_out,
                                 std::function<void(std::string_view line)> on_err);

// --- failure texts (humanize.cpp) --------------------------------------------

// The command that installs ffmpeg with this platform's package manager, as the
// ffmpeg advice names it; the page names the same command in its warning.
#ifdef __APPLE__
inline constexpr std::string_view ffmpeg_install_command = "brew install ffmpeg";
#else
inline constexpr std::string_view ffmpeg_install_command = "sudo apt install ffmpeg";
#endif

// What the caller knows about yt-dlp's JavaScript runtime when the failure
// happened. Downloads run with --no-warnings, so yt-dlp's own warning about a
// missing runtime never reaches the error text; only the caller can tell.
enum class RuntimeState { unknown, found, missing };

std::string humanize_error(std::string_view error_text, std::string_view url,
                           RuntimeState js_runtime = RuntimeState::unknown);

// --- probe (probe.cpp) --------------------------------------------------------

// `address` is the probed one: a list's relative entries are read against
// the list's own page, or against it when the answer names none.
std::expected<VideoInfo, std::string> parse_probe_json(std::string_view bytes,
                                                       std::string_view address = {});
// `runtime_options` are js_runtime_options' answer for the program. Every
// probe is a flat listing; `playlist` reads an address that is both a video
// and a list as the list (--yes-playlist), else as the video (--no-playlist).
asio::awaitable<std::expected<Captured, std::string>> run_probe(
    std::filesystem::path program, std::string url, std::optional<std::string> proxy,
    std::optional<std::string> cookies_from_browser, std::vector<std::string> runtime_options = {},
    bool playlist = false);
// A failure's explanation knows whether a runtime was found for the run.
asio::awaitable<std::expected<VideoInfo, std::string>> probe(
    std::string url, std::optional<std::string> ytdlp_path, std::optional<std::string> proxy,
    std::optional<std::string> cookies_from_browser, RuntimeFinder find_runtime = {},
    bool playlist = false);
// probe() once the tool has been looked for (nothing: it was not found); lets
// tests reach the not-found path on a machine that has yt-dlp installed.
asio::awaitable<std::expected<VideoInfo, std::string>> probe_with(
    std::optional<std::filesystem::path> program, std::string url, std::optional<std::string> proxy,
    std::optional<std::string> cookies_from_browser, RuntimeFinder find_runtime = {},
    bool playlist = false);

// --- installing (install.cpp) --------------------------------------------------

// Where the installer puts the tool (private_tool_path()); nothing without a home.
std::optional<std::filesystem::path> install_target_path();
// The lower-case SHA-256 that a SHA2-256SUMS text lists for `file_name`.
std::optional<std::string> checksum_for(std::string_view sums, std::string_view file_name);
// The digest of a one-file sum ("<archive>.sha256sum"): "<64 hex>  <name>",
// "<64 hex> *<name>" or the digest alone, the name being exactly
// `file_name`; lower-case. Nothing for any other text.
std::optional<std::string> single_checksum(std::string_view text, std::string_view file_name);
// One "install://progress" payload: `done` (only on the last), `downloaded`,
// `percent`, `total` and `tool` ("yt-dlp" or "deno"). Percent 0 while the
// total is not known.
Json install_progress_payload(std::string_view tool, std::uint64_t downloaded, std::uint64_t total,
                              bool done);
// Receives each "install://progress" payload, on the transfer's own thread.
using InstallProgress = std::function<void(const Json& payload)>;
// Downloads the platform's build from TESSARO_YTDLP_RELEASE_URL (default: the
// nightly builds' latest release), checks it against the release's
// SHA2-256SUMS and moves it into place. Answers the installed path as text.
// `proxy` is the settings' proxy, used for every request when set.
asio::awaitable<std::expected<std::string, std::string>> install_ytdlp(
    InstallProgress on_progress, std::optional<std::string> proxy = std::nullopt);
// Downloads deno's release archive for this platform from
// TESSARO_DENO_RELEASE_URL (default: deno's latest release), checks it
// against the "<archive>.sha256sum" beside it, takes the single entry "deno"
// out of it and moves it into the private tool folder. Answers the path.
asio::awaitable<std::expected<std::string, std::string>> install_deno(
    InstallProgress on_progress, std::optional<std::string> proxy = std::nullopt);
// The newest yt-dlp release's version, read from where the release folder's
// "latest" page redirects to (".../tag/<version>"), without downloading
// anything. Nothing on any failure: no network, a refusal, a tag that is not
// a version date, a redirect loop.
asio::awaitable<std::optional<std::string>> latest_ytdlp_version(
    std::optional<std::string> proxy = std::nullopt);

}  // namespace tessaro::ytdlp
