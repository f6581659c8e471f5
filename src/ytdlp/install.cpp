// The one-click installer: downloads the self-contained yt-dlp build of this
// platform into the private tool folder, checks it against the release's
// published SHA-256 sums and only then makes it executable and moves it over
// the old one.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async_semaphore.hpp"
#include "helpers.hpp"
#include "ytdlp/ytdlp.hpp"

namespace tessaro::ytdlp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultRelease =
    "https://github.com/yt-dlp/yt-dlp-nightly-builds/releases/latest/download";
constexpr std::string_view kSumsName = "SHA2-256SUMS";
// The real file lists a few dozen builds; anything far larger is not it.
constexpr std::size_t kSumsLimit = 1 << 20;
constexpr std::string_view kUserAgent = "Tessaro-Downloader/1.0";

using Done = std::expected<void, std::string>;

std::string errno_text(int error) {
  return std::system_category().message(error);
}

// The folder that holds the release's files, without a trailing "/".
std::string release_folder() {
  const char* configured = std::getenv("TESSARO_YTDLP_RELEASE_URL");
  std::string folder(configured && *configured ? std::string_view(configured) : kDefaultRelease);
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

Done make_client(Client& client) {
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
  set(CURLOPT_FOLLOWLOCATION, 1L);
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

Json install_progress_payload(std::uint64_t downloaded, std::uint64_t total, bool done) {
  // The page gets the percentage of a 32-bit float, widened exactly as it is.
  float percent =
      done ? 100.0f : static_cast<float>(downloaded) / static_cast<float>(total) * 100.0f;
  Json payload = Json::object();
  if (done) payload["done"] = true;
  payload["downloaded"] = downloaded;
  payload["percent"] = static_cast<double>(percent);
  payload["total"] = total;
  return payload;
}

namespace {

std::expected<std::string, std::string> fetch_checksum(Client& client, const std::string& folder,
                                                       std::string_view asset,
                                                       std::stop_token stop) {
  std::string sums;
  Exchange ex{.stop = stop};
  ex.on_body = [&](std::string_view chunk) -> Done {
    if (sums.size() + chunk.size() > kSumsLimit)
      return std::unexpected(std::string(kSumsName) + " 过大");
    sums.append(chunk);
    return {};
  };
  auto ended = perform(client, ex, folder + "/" + std::string(kSumsName));
  switch (ended.kind) {
    case Ended::ok:
      break;
    case Ended::own_failure:
      return std::unexpected(ended.text);
    case Ended::status:
      return std::unexpected("获取 " + std::string(kSumsName) + " 失败（HTTP " + ended.text + "）");
    case Ended::request:
    case Ended::transfer:
      return std::unexpected("获取 " + std::string(kSumsName) + " 失败: " + ended.text);
  }
  auto entry = checksum_for(sums, asset);
  if (!entry) return std::unexpected(std::string(kSumsName) + " 中没有 " + std::string(asset));
  return *entry;
}

// Steps from the client on: blocking, so it runs on a thread of its own.
std::expected<std::string, std::string> download_and_install(const fs::path& target,
                                                             const InstallProgress& on_progress,
                                                             std::stop_token stop) {
  Client client;
  if (auto ok = make_client(client); !ok)
    return std::unexpected("HTTP 客户端初始化失败: " + ok.error());

  const std::string folder = release_folder();
  const std::string asset(asset_name());
  fs::path temporary = target;
  temporary.replace_extension("tmp");

  FileDescriptor file;
  Sha256 digest;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  auto report = [&](bool done) {
    if (on_progress) on_progress(install_progress_payload(downloaded, total, done));
  };

  Exchange ex{.stop = stop};
  ex.on_accept = [&]() -> Done {
    curl_off_t length = -1;
    curl_easy_getinfo(client.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
    // The file that will become a program is always one this run made: a
    // leftover of an earlier run is removed first (unlink removes a link
    // itself, never what it points to), and the file is only ever created,
    // never opened through a link, so a link planted in between fails the
    // run instead of having the download written wherever it points.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
      return std::unexpected("写入文件失败: " + errno_text(errno));
    file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.fd < 0) return std::unexpected("写入文件失败: " + errno_text(errno));
    if (!digest.start()) return std::unexpected("写入文件失败: SHA-256 不可用");
    return {};
  };
  ex.on_body = [&](std::string_view chunk) -> Done {
    if (auto ok = write_all(file.fd, chunk); !ok)
      return std::unexpected("写入失败: " + errno_text(ok.error()));
    digest.add(chunk);
    downloaded += chunk.size();
    if (total > 0) report(false);
    return {};
  };

  auto ended = perform(client, ex, folder + "/" + asset);
  switch (ended.kind) {
    case Ended::ok:
      break;
    case Ended::own_failure:
      return std::unexpected(ended.text);
    case Ended::status:
      return std::unexpected("下载 yt-dlp 失败（HTTP " + ended.text + "）。请检查网络或代理。");
    case Ended::request:
      return std::unexpected("下载 yt-dlp 失败: " + ended.text);
    case Ended::transfer:
      return std::unexpected("下载中断: " + ended.text);
  }
  if (auto ok = file.close(); !ok) return std::unexpected("写入失败: " + ok.error());

  // Nothing downloaded may become runnable before it matches the published
  // sum, and a file that does not is removed, so that nothing can take it
  // up later in place of a checked one.
  auto unchecked = [&](const std::string& why) {
    ::unlink(temporary.c_str());
    return std::unexpected("yt-dlp 校验失败: " + why);
  };
  auto wanted = fetch_checksum(client, folder, asset, stop);
  if (!wanted) return unchecked(wanted.error());
  auto actual = digest.hex();
  if (!actual) return unchecked("SHA-256 不可用");
  if (*actual != *wanted) return unchecked("校验和不匹配");

  std::error_code ec;
  const fs::file_status current = fs::status(temporary, ec);
  if (ec) return std::unexpected("无法获取文件权限: " + ec.message());
  constexpr auto executable = static_cast<fs::perms>(0755);
  if ((current.permissions() & fs::perms::mask) != executable) {
    fs::permissions(temporary, executable, fs::perm_options::replace, ec);
    if (ec) return std::unexpected("设置可执行权限失败: " + ec.message());
  }
  // The rename replaces the old tool in one step: a status check running at
  // the same time sees either the old file or the new one, never half of one.
  fs::rename(temporary, target, ec);
  if (ec) return std::unexpected("移动文件失败: " + ec.message());

  report(true);
  return lossy_utf8(target.native());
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
  (void)proxy;
  asio::steady_timer timer(co_await asio::this_coro::executor);

  // Two runs would write the same temporary file, so the second waits for the
  // first, in the order they came. An async permit rather than a mutex: the
  // coroutine may resume on another thread than the one that took it.
  static const auto installs = std::make_shared<Semaphore>(1);
  co_await installs->async_acquire(asio::as_tuple(asio::use_awaitable));
  Permit permit(installs);

  auto target = install_target_path();
  if (!target) co_return std::unexpected("无法获取用户目录");
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) co_return std::unexpected("创建安装目录失败: " + ec.message());

  // The transfer blocks, so it gets a thread of its own and this coroutine
  // looks in on it now and then, leaving the worker threads free. Should the
  // coroutine be destroyed first (the runtime shutting down), the thread is
  // asked to stop and joined.
  std::promise<std::expected<std::string, std::string>> promise;
  auto result = promise.get_future();
  const fs::path where = *target;
  std::jthread worker([&promise, &where, &on_progress](std::stop_token stop) {
    try {
      promise.set_value(download_and_install(where, on_progress, stop));
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return result.get();
}

asio::awaitable<std::expected<std::string, std::string>> install_deno(
    InstallProgress on_progress, std::optional<std::string> proxy) {
  (void)on_progress;
  (void)proxy;
  co_return std::unexpected(std::string("安装 deno 尚不可用"));
}

asio::awaitable<std::optional<std::string>> latest_ytdlp_version(std::optional<std::string> proxy) {
  (void)proxy;
  co_return std::nullopt;
}

}  // namespace tessaro::ytdlp
