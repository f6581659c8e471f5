// The one-click installers: download the self-contained yt-dlp build of this
// platform, or deno's release archive, into the private tool folder, check it
// against the release's published SHA-256 sum and only then make the program
// executable and move it over the old one. Also reads which yt-dlp release is
// the newest, from where the release page's "latest" address redirects to.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async_semaphore.hpp"
#include "hand_off.hpp"
#include "helpers.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultRelease =
    "https://github.com/yt-dlp/yt-dlp-nightly-builds/releases/latest/download";
constexpr std::string_view kDefaultDenoRelease =
    "https://github.com/denoland/deno/releases/latest/download";
constexpr std::string_view kSumsName = "SHA2-256SUMS";
// The real file lists a few dozen builds; anything far larger is not it.
constexpr std::size_t kSumsLimit = 1 << 20;
// deno's sum file is one line: a digest and the archive's name.
constexpr std::size_t kDenoSumLimit = 4096;
// deno's archive is a few dozen MiB and the program in it somewhat over a
// hundred; either far larger is not the release, and would only fill the disk.
constexpr std::uint64_t kArchiveLimit = std::uint64_t{512} << 20;
constexpr std::uint64_t kProgramLimit = std::uint64_t{1} << 30;
// The real archive holds the one program; a few more entries may come one day.
constexpr int kEntryLimit = 64;
// The latest-version check runs in the background and must never linger.
constexpr long kCheckConnectMs = 5000;
constexpr long kCheckTotalMs = 10000;
constexpr std::string_view kUserAgent = "Tessaro-Downloader/1.0";

std::string errno_text(int error) {
  return std::system_category().message(error);
}

// The folder that holds a release's files, without a trailing "/": the
// variable's value when set, otherwise the public release.
std::string release_folder(const char* variable, std::string_view fallback) {
  const char* configured = std::getenv(variable);
  std::string folder(configured && *configured ? std::string_view(configured) : fallback);
  while (folder.ends_with('/')) folder.pop_back();
  return folder;
}

// HTTP/2 has no reason phrase on the wire, so the common ones are known here.
constexpr std::pair<long, std::string_view> kReasons[] = {
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {511, "Network Authentication Required"},
};

std::string_view standard_reason(long status) {
  for (const auto& [code, text] : kReasons)
    if (code == status) return text;
  return {};
}

// "HTTP/1.1 404 Not Found" -> "Not Found"; empty when the line has none.
std::string reason_of(std::string_view status_line) {
  auto code = status_line.find(' ');
  if (code == std::string_view::npos) return {};
  auto reason = status_line.find(' ', code + 1);
  if (reason == std::string_view::npos) return {};
  return lossy_utf8(trim_ascii(status_line.substr(reason + 1)));
}

// The status as people read it: "404 Not Found".
std::string status_text(long status, const std::string& reason) {
  std::string text = std::to_string(status);
  std::string_view phrase = reason.empty() ? standard_reason(status) : std::string_view(reason);
  if (!phrase.empty()) text += " " + std::string(phrase);
  return text;
}

// One client for the whole run: the asset and then the sums file.
struct Client {
  CURL* handle = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (handle) curl_easy_cleanup(handle);
  }
};

// One GET as its callbacks see it.
struct Exchange {
  CURL* handle = nullptr;
  std::stop_token stop;
  long status = 0;
  std::string reason;
  bool head_done = false;
  bool accepted = false;  // a 2xx head arrived: what follows is the answer
  bool refused = false;   // the final head was not 2xx, so the transfer stopped there
  std::string failure;    // a callback stopped the transfer for a reason of its own
  std::function<Done()> on_accept;
  std::function<Done(std::string_view chunk)> on_body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Every response of a redirect chain starts afresh.
    ex.reason = reason_of(line);
    ex.head_done = false;
    return line.size();
  }
  // Trailers after a chunked body end with another blank line; only the
  // first one closes the head.
  if (trim_ascii(line).empty() && !ex.head_done) {
    ex.head_done = true;
    curl_easy_getinfo(ex.handle, CURLINFO_RESPONSE_CODE, &ex.status);
    // Interim answers and redirects are curl's business: it follows the
    // redirect, or ends with it and the status decides afterwards.
    if (ex.status < 200 || (ex.status >= 300 && ex.status < 400)) return line.size();
    if (ex.status >= 400) {
      ex.refused = true;
      return 0;
    }
    ex.accepted = true;
    if (ex.on_accept) {
      if (auto ok = ex.on_accept(); !ok) {
        ex.failure = ok.error();
        return 0;
      }
    }
  }
  return line.size();
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  // The body of a redirect is not the file.
  if (!ex.accepted || !ex.on_body) return n;
  if (auto ok = ex.on_body(std::string_view(data, n)); !ok) {
    ex.failure = ok.error();
    return 0;
  }
  return n;
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Lets the run end promptly when its coroutine is torn down at shutdown.
  return static_cast<Exchange*>(user)->stop.stop_requested() ? 1 : 0;
}

// `proxy` is the settings' proxy: when set, every request goes through it,
// whatever the environment names. `follow` is whether redirects are followed.
Done make_client(Client& client, const std::optional<std::string>& proxy, bool follow = true) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return std::unexpected(curl_easy_strerror(global));
  client.handle = curl_easy_init();
  if (!client.handle) return std::unexpected(curl_easy_strerror(CURLE_FAILED_INIT));

  CURL* h = client.handle;
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_USERAGENT, kUserAgent.data());
  set(CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, 10L);
  // The sums come from the same server as the file, so both must come over
  // TLS, redirects included, or the check proves nothing.
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  // A proxy's own "200 Connection established" must not pass for the answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_ERRORBUFFER, client.error);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_WRITEFUNCTION, &on_write);
  set(CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
  set(CURLOPT_NOPROGRESS, 0L);
  // libcurl does not read the variable the curl tool honours, and a user who
  // sits behind an inspecting proxy needs it as much as the tests do.
  if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle)
    set(CURLOPT_CAINFO, bundle);
  // The address may hold a user name and password; libcurl takes them from
  // it, and it is never logged. no_proxy is not consulted, so that the chosen
  // proxy carries every request, as it does for yt-dlp's own runs.
  if (proxy && !proxy->empty()) {
    set(CURLOPT_PROXY, proxy->c_str());
    set(CURLOPT_NOPROXY, "");
  }
  if (code != CURLE_OK) return std::unexpected(curl_easy_strerror(code));
  return {};
}

// How one GET ended, for the caller to put in its own words.
struct Ended {
  enum Kind { ok, own_failure, status, request, transfer } kind = ok;
  std::string text;
};

Ended perform(Client& client, Exchange& ex, const std::string& url) {
  ex.handle = client.handle;
  client.error[0] = '\0';
  CURL* h = client.handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  CURLcode code = curl_easy_perform(h);

  if (!ex.failure.empty()) return {Ended::own_failure, ex.failure};
  if (ex.refused || (code == CURLE_OK && !ex.accepted)) {
    long status = ex.status;
    if (status == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return {Ended::status, status_text(status, ex.reason)};
  }
  if (code != CURLE_OK) {
    std::string text = lossy_utf8(client.error[0] ? client.error : curl_easy_strerror(code));
    return {ex.accepted ? Ended::transfer : Ended::request, std::move(text)};
  }
  return {};
}

struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();

  Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256() { EVP_MD_CTX_free(ctx); }

  bool start() { return ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1; }
  bool add(std::string_view bytes) {
    return EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1;
  }
  std::optional<std::string> hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 0xF];
    }
    return out;
  }
};

struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now, reporting what a late write-back error would otherwise hide.
  Done close() {
    int result = ::close(std::exchange(fd, -1));
    if (result != 0) return std::unexpected(errno_text(errno));
    return {};
  }
};

}  // namespace

Json install_progress_payload(std::string_view tool, std::uint64_t downloaded, std::uint64_t total,
                              bool done) {
  // The page gets the percentage of a 32-bit float, widened exactly as it is.
  float percent = done ? 100.0f
                  : total == 0
                      ? 0.0f
                      : static_cast<float>(downloaded) / static_cast<float>(total) * 100.0f;
  Json payload = Json::object();
  if (done) payload["done"] = true;
  payload["downloaded"] = downloaded;
  payload["percent"] = static_cast<double>(percent);
  payload["total"] = total;
  // Last: the key came later than the others, and the page's record lists
  // the keys in the order they are written.
  payload["tool"] = tool;
  return payload;
}

std::optional<std::string> single_checksum(std::string_view text, std::string_view file_name) {
  // One line, with or without its line break.
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.size() < 64) return std::nullopt;
  std::string_view hash = text.substr(0, 64);
  for (char c : hash)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  std::string_view rest = text.substr(64);
  // "<hex>  <name>" as sha256sum writes text mode, "<hex> *<name>" as it
  // writes binary mode, or the digest alone.
  if (!rest.empty() &&
      !((rest.starts_with("  ") || rest.starts_with(" *")) && rest.substr(2) == file_name))
    return std::nullopt;
  return ascii_lower(hash);
}

namespace {

// --- what both installs share ----------------------------------------------------

// The parts of one install that differ between the tools.
struct Tool {
  std::string_view name;  // as messages and progress payloads name it
  std::string url;        // the file to download
  fs::path download;      // where it is written while it comes in
  std::uint64_t limit;    // the most it may be
  // The published digest (lower-case hex), or why there is none.
  std::function<std::expected<std::string, std::string>(Client&)> published;
};

// A small text file of the release, as a whole; `what` names it in messages.
std::expected<std::string, std::string> fetch_text(Client& client, const std::string& url,
                                                   std::string_view what, std::size_t limit,
                                                   std::stop_token stop) {
  std::string text;
  Exchange ex{.stop = stop};
  ex.on_body = [&](std::string_view chunk) -> Done {
    if (text.size() + chunk.size() > limit) return std::unexpected(std::string(what) + " 过大");
    text.append(chunk);
    return {};
  };
  auto ended = perform(client, ex, url);
  switch (ended.kind) {
    case Ended::ok:
      break;
    case Ended::own_failure:
      return std::unexpected(ended.text);
    case Ended::status:
      return std::unexpected("获取 " + std::string(what) + " 失败（HTTP " + ended.text + "）");
    case Ended::request:
    case Ended::transfer:
      return std::unexpected("获取 " + std::string(what) + " 失败: " + ended.text);
  }
  return text;
}

struct Fetched {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // as announced; 0 when it was not
};

// Downloads the tool's file into its temporary path and checks it against
// the published digest. The file written is always one this run made: a
// leftover of an earlier run is removed first (unlink removes a link itself,
// never what it points to), and the file is only ever created, never opened
// through a link, so a link planted in between fails the run instead of
// having the download written wherever it points. A file that fails its
// check is removed, so that nothing can take it up later in place of a
// checked one; one cut short stays until the next run or the caller removes it.
std::expected<Fetched, std::string> fetch_verified(Client& client, const Tool& tool,
                                                   const InstallProgress& on_progress,
                                                   std::stop_token stop) {
  const std::string name(tool.name);
  const fs::path& temporary = tool.download;
  FileDescriptor file;
  Sha256 digest;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;

  Exchange ex{.stop = stop};
  ex.on_accept = [&]() -> Done {
    curl_off_t length = -1;
    curl_easy_getinfo(client.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    if (total > tool.limit) return std::unexpected("下载 " + name + " 失败: 文件过大");
    if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
      return std::unexpected("写入文件失败: " + errno_text(errno));
    file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.fd < 0) return std::unexpected("写入文件失败: " + errno_text(errno));
    if (!digest.start()) return std::unexpected("写入文件失败: SHA-256 不可用");
    return {};
  };
  ex.on_body = [&](std::string_view chunk) -> Done {
    if (downloaded + chunk.size() > tool.limit)
      return std::unexpected("下载 " + name + " 失败: 文件过大");
    if (auto ok = write_all(file.fd, chunk); !ok)
      return std::unexpected("写入失败: " + errno_text(ok.error()));
    digest.add(chunk);
    downloaded += chunk.size();
    if (total > 0 && on_progress)
      on_progress(install_progress_payload(tool.name, downloaded, total, false));
    return {};
  };

  auto ended = perform(client, ex, tool.url);
  switch (ended.kind) {
    case Ended::ok:
      break;
    case Ended::own_failure:
      return std::unexpected(ended.text);
    case Ended::status:
      return std::unexpected("下载 " + name + " 失败（HTTP " + ended.text +
                             "）。请检查网络或代理。");
    case Ended::request:
      return std::unexpected("下载 " + name + " 失败: " + ended.text);
    case Ended::transfer:
      return std::unexpected("下载中断: " + ended.text);
  }
  if (auto ok = file.close(); !ok) return std::unexpected("写入失败: " + ok.error());

  auto unchecked = [&](const std::string& why) {
    ::unlink(temporary.c_str());
    return std::unexpected(name + " 校验失败: " + why);
  };
  auto wanted = tool.published(client);
  if (!wanted) return unchecked(wanted.error());
  auto actual = digest.hex();
  if (!actual) return unchecked("SHA-256 不可用");
  if (*actual != *wanted) return unchecked("校验和不匹配");
  return Fetched{downloaded, total};
}

// Makes the checked program executable and moves it over the old one in one
// step: a status check running at the same time sees either the old file or
// the new one, never half of one.
Done put_in_place(const fs::path& temporary, const fs::path& target) {
  std::error_code ec;
  const fs::file_status current = fs::status(temporary, ec);
  if (ec) return std::unexpected("无法获取文件权限: " + ec.message());
  constexpr auto executable = static_cast<fs::perms>(0755);
  if ((current.permissions() & fs::perms::mask) != executable) {
    fs::permissions(temporary, executable, fs::perm_options::replace, ec);
    if (ec) return std::unexpected("设置可执行权限失败: " + ec.message());
  }
  fs::rename(temporary, target, ec);
  if (ec) return std::unexpected("移动文件失败: " + ec.message());
  return {};
}

// The client of one install, in the install's words when it cannot be made.
Done open_client(Client& client, const std::optional<std::string>& proxy) {
  if (auto ok = make_client(client, proxy); !ok)
    return std::unexpected("HTTP 客户端初始化失败: " + ok.error());
  return {};
}

// The end every install shares: the checked program put in place, the last
// progress payload, and the installed path as the answer.
std::expected<std::string, std::string> finish_install(const Tool& tool, const Fetched& fetched,
                                                       const fs::path& program,
                                                       const fs::path& target,
                                                       const InstallProgress& on_progress) {
  if (auto ok = put_in_place(program, target); !ok) return std::unexpected(ok.error());
  if (on_progress)
    on_progress(install_progress_payload(tool.name, fetched.downloaded, fetched.total, true));
  return lossy_utf8(target.native());
}

// Creates the private tool folder when it is missing; answers the target path
// of `file_name` in it.
std::expected<fs::path, std::string> private_folder_file(std::string_view file_name) {
  auto own = install_target_path();
  if (!own) return std::unexpected("无法获取用户目录");
  std::error_code ec;
  fs::create_directories(own->parent_path(), ec);
  if (ec) return std::unexpected("创建安装目录失败: " + ec.message());
  return own->parent_path() / file_name;
}

// --- yt-dlp ------------------------------------------------------------------------

std::expected<std::string, std::string> download_ytdlp(const fs::path& target,
                                                       const std::optional<std::string>& proxy,
                                                       const InstallProgress& on_progress,
                                                       std::stop_token stop) {
  Client client;
  if (auto ok = open_client(client, proxy); !ok) return std::unexpected(ok.error());
  const std::string folder = release_folder("TESSARO_YTDLP_RELEASE_URL", kDefaultRelease);
  const std::string asset(asset_name());
  fs::path temporary = target;
  temporary.replace_extension("tmp");
  Tool tool{.name = "yt-dlp",
            .url = folder + "/" + asset,
            .download = temporary,
            .limit = kProgramLimit,
            .published = [&](Client& c) -> std::expected<std::string, std::string> {
              auto sums =
                  fetch_text(c, folder + "/" + std::string(kSumsName), kSumsName, kSumsLimit, stop);
              if (!sums) return std::unexpected(sums.error());
              auto entry = checksum_for(*sums, asset);
              if (!entry) return std::unexpected(std::string(kSumsName) + " 中没有 " + asset);
              return *entry;
            }};
  auto fetched = fetch_verified(client, tool, on_progress, stop);
  if (!fetched) return std::unexpected(fetched.error());
  return finish_install(tool, *fetched, temporary, target, on_progress);
}

// --- deno ------------------------------------------------------------------------------

std::string_view deno_archive_name() {
#if defined(__APPLE__) && defined(__aarch64__)
  return "deno-aarch64-apple-darwin.zip";
#elif defined(__APPLE__)
  return "deno-x86_64-apple-darwin.zip";
#elif defined(__aarch64__)
  return "deno-aarch64-unknown-linux-gnu.zip";
#else
  return "deno-x86_64-unknown-linux-gnu.zip";
#endif
}

struct Archive {
  archive* handle = archive_read_new();
  Archive() = default;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() {
    if (handle) archive_read_free(handle);
  }
  std::string error() const {
    const char* text = archive_error_string(handle);
    return lossy_utf8(text ? text : "未知错误");
  }
};

// Takes the one regular file named "deno" out of the checked archive into
// `program` (a file this call creates). Only the zip format is read, only
// that entry's bytes are ever written, and an archive that holds anything a
// careless unpacker would turn into a write elsewhere (a name that climbs
// out or starts at the root, a link) is refused as a whole: it is not deno's
// release.
Done unpack_deno(const fs::path& archive_path, const fs::path& program) {
  const std::string bad = "deno 安装包无效: ";
  FileDescriptor source;
  source.fd = ::open(archive_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source.fd < 0) return std::unexpected(bad + errno_text(errno));
  Archive reader;
  if (!reader.handle) return std::unexpected(bad + "libarchive 不可用");
  // The seekable reader starts from the archive's closing directory, so an
  // archive cut short anywhere fails as a whole; the streaming one would
  // take every entry before the cut as if nothing were missing.
  archive_read_support_format_zip_seekable(reader.handle);
  if (archive_read_open_fd(reader.handle, source.fd, 1 << 16) != ARCHIVE_OK)
    return std::unexpected(bad + reader.error());

  FileDescriptor out;
  bool found = false;
  for (int entries = 0;; ++entries) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.handle, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      return std::unexpected(bad + reader.error());
    if (entries >= kEntryLimit) return std::unexpected(bad + "条目过多");
    const char* raw = archive_entry_pathname(entry);
    const std::string_view name = raw ? raw : "";
    const fs::path as_path(name);
    const bool climbs =
        std::ranges::any_of(as_path, [](const fs::path& part) { return part == ".."; });
    if (name.empty() || as_path.is_absolute() || climbs)
      return std::unexpected(bad + "条目名称不安全");
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        archive_entry_filetype(entry) == AE_IFLNK)
      return std::unexpected(bad + "包含链接条目");
    if (name != "deno") continue;
    if (found) return std::unexpected(bad + "包含多个 deno");
    if (archive_entry_filetype(entry) != AE_IFREG)
      return std::unexpected(bad + "deno 不是普通文件");
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > kProgramLimit)
      return std::unexpected(bad + "deno 过大");
    found = true;

    if (::unlink(program.c_str()) != 0 && errno != ENOENT)
      return std::unexpected("写入文件失败: " + errno_text(errno));
    out.fd = ::open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out.fd < 0) return std::unexpected("写入文件失败: " + errno_text(errno));
    std::uint64_t written = 0;
    char buffer[1 << 16];
    for (;;) {
      la_ssize_t n = archive_read_data(reader.handle, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) return std::unexpected(bad + reader.error());
      written += static_cast<std::uint64_t>(n);
      // The size in the header may lie; what comes out counts.
      if (written > kProgramLimit) return std::unexpected(bad + "deno 过大");
      if (auto ok = write_all(out.fd, std::string_view(buffer, static_cast<std::size_t>(n))); !ok)
        return std::unexpected("写入失败: " + errno_text(ok.error()));
    }
    if (written == 0) return std::unexpected(bad + "deno 为空");
    if (auto ok = out.close(); !ok) return std::unexpected("写入失败: " + ok.error());
  }
  if (!found) return std::unexpected(bad + "其中没有 deno");
  return {};
}

std::expected<std::string, std::string> download_deno(const fs::path& target,
                                                      const std::optional<std::string>& proxy,
                                                      const InstallProgress& on_progress,
                                                      std::stop_token stop) {
  Client client;
  if (auto ok = open_client(client, proxy); !ok) return std::unexpected(ok.error());
  const std::string folder = release_folder("TESSARO_DENO_RELEASE_URL", kDefaultDenoRelease);
  const std::string archive(deno_archive_name());
  const std::string sum_name = archive + ".sha256sum";
  const fs::path downloaded = target.parent_path() / (archive + ".tmp");
  fs::path program = target;
  program += ".tmp";
  // Whatever happens, neither temporary file outlives the run: the archive is
  // needed only until the program is out of it, and a half-written program
  // is never to be picked up.
  struct Cleanup {
    const fs::path& a;
    const fs::path& b;
    ~Cleanup() {
      ::unlink(a.c_str());
      ::unlink(b.c_str());
    }
  } cleanup{downloaded, program};

  Tool tool{.name = "deno",
            .url = folder + "/" + archive,
            .download = downloaded,
            .limit = kArchiveLimit,
            .published = [&](Client& c) -> std::expected<std::string, std::string> {
              auto text = fetch_text(c, folder + "/" + sum_name, sum_name, kDenoSumLimit, stop);
              if (!text) return std::unexpected(text.error());
              auto sum = single_checksum(*text, archive);
              if (!sum) return std::unexpected(sum_name + " 格式无效");
              return *sum;
            }};
  auto fetched = fetch_verified(client, tool, on_progress, stop);
  if (!fetched) return std::unexpected(fetched.error());
  if (auto ok = unpack_deno(downloaded, program); !ok) return std::unexpected(ok.error());
  return finish_install(tool, *fetched, program, target, on_progress);
}

// --- the latest release ----------------------------------------------------------------

std::optional<std::string> read_latest_version(const std::optional<std::string>& proxy,
                                               std::stop_token stop) {
  std::string folder = release_folder("TESSARO_YTDLP_RELEASE_URL", kDefaultRelease);
  constexpr std::string_view download = "/download";
  if (!folder.ends_with(download)) {
    spdlog::debug("latest yt-dlp: the release address does not end with /download");
    return std::nullopt;
  }
  folder.resize(folder.size() - download.size());

  Client client;
  if (auto ok = make_client(client, proxy, false); !ok) return std::nullopt;
  curl_easy_setopt(client.handle, CURLOPT_CONNECTTIMEOUT_MS, kCheckConnectMs);
  curl_easy_setopt(client.handle, CURLOPT_TIMEOUT_MS, kCheckTotalMs);
  Exchange ex{.stop = stop};
  // A page that answers instead of redirecting is not read.
  ex.on_accept = []() -> Done { return std::unexpected(std::string("no redirect")); };
  perform(client, ex, folder);

  long status = 0;
  curl_easy_getinfo(client.handle, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(client.handle, CURLINFO_REDIRECT_URL, &location);
  if (status < 300 || status >= 400 || !location) {
    // The status alone: curl's own words could name the proxy's address.
    spdlog::debug("latest yt-dlp: no redirect (status {})", status);
    return std::nullopt;
  }
  // libcurl resolves a relative Location against the page, so this is
  // always an absolute address; the version is what follows its last "/tag/".
  std::string_view target = location;
  constexpr std::string_view tag = "/tag/";
  auto at = target.rfind(tag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view version = target.substr(at + tag.size());
  if (!parse_ytdlp_version(version)) {
    spdlog::debug("latest yt-dlp: the tag is not a version");
    return std::nullopt;
  }
  return std::string(version);
}

}  // namespace

std::optional<fs::path> install_target_path() {
  return private_tool_path();
}

std::optional<std::string> checksum_for(std::string_view sums, std::string_view file_name) {
  while (!sums.empty()) {
    auto end = sums.find('\n');
    std::string_view line = sums.substr(0, end);
    sums = end == std::string_view::npos ? std::string_view() : sums.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    // "<hex>  <name>", or "<hex> *<name>" as sha256sum writes binary mode.
    auto gap = line.find_first_of(" \t");
    if (gap != 64) continue;
    std::string_view hash = line.substr(0, gap);
    std::string_view name = line.substr(gap);
    name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
    if (name.starts_with('*')) name.remove_prefix(1);
    if (name != file_name) continue;
    for (char c : hash)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return ascii_lower(hash);
  }
  return std::nullopt;
}

asio::awaitable<std::expected<std::string, std::string>> install_ytdlp(
    InstallProgress on_progress, std::optional<std::string> proxy) {
  // The page shows the install as started before anything reaches the network.
  if (on_progress) on_progress(install_progress_payload("yt-dlp", 0, 0, false));

  // Two runs would write the same temporary file, so the second waits for the
  // first, in the order they came. An async permit rather than a mutex: the
  // coroutine may resume on another thread than the one that took it.
  static const auto installs = std::make_shared<Semaphore>(1);
  co_await installs->async_acquire(asio::as_tuple(asio::use_awaitable));
  Permit permit(installs);

  auto target = private_folder_file(asset_name());
  if (!target) co_return std::unexpected(target.error());
  const fs::path where = *target;
  // Named, not a temporary inside the co_await: g++ 12 can destroy such a
  // temporary twice when its captures are not trivial.
  auto work = [where, proxy, on_progress](std::stop_token stop) {
    return download_ytdlp(where, proxy, on_progress, stop);
  };
  co_return co_await on_blocking_thread(std::move(work));
}

asio::awaitable<std::expected<std::string, std::string>> install_deno(
    InstallProgress on_progress, std::optional<std::string> proxy) {
  if (on_progress) on_progress(install_progress_payload("deno", 0, 0, false));

  // deno's files are its own (the archive and the program's temporary
  // file), so only deno installs wait for each other, not for yt-dlp's.
  static const auto installs = std::make_shared<Semaphore>(1);
  co_await installs->async_acquire(asio::as_tuple(asio::use_awaitable));
  Permit permit(installs);

  auto target = private_folder_file("deno");
  if (!target) co_return std::unexpected(target.error());
  const fs::path where = *target;
  auto work = [where, proxy, on_progress](std::stop_token stop) {
    return download_deno(where, proxy, on_progress, stop);
  };
  co_return co_await on_blocking_thread(std::move(work));
}

asio::awaitable<std::optional<std::string>> latest_ytdlp_version(std::optional<std::string> proxy) {
  auto work = [proxy](std::stop_token stop) { return read_latest_version(proxy, stop); };
  co_return co_await on_blocking_thread(std::move(work));
}

}  // namespace tessaro::ytdlp
