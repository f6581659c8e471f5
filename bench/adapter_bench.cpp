// What reading yt-dlp costs the backend, per line of its output and per probe
// document.
//
// The progress figures go from the bare parser to everything the job does
// with one line before it reaches a transport: parse_progress_line alone; the
// parse plus the task update, the event record and its compact text; and the
// same the way a running job does it (one locked section for the update and
// the event). All three report lines per second over lines captured from a
// real yt-dlp (bench/fixtures/progress_lines.txt).
//
// The probe figure parses a generated document shaped like the -J answer of
// a long video with many formats, subtitles and captions, about 5 MB.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "downloads.hpp"
#include "helpers.hpp"
#include "state.hpp"
#include "ytdlp/ytdlp.hpp"

namespace {

using namespace tessaro;

std::vector<std::string> load_corpus() {
  std::ifstream in(TESSARO_BENCH_FIXTURES "/progress_lines.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && !line.starts_with('#')) lines.push_back(line);
  return lines;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> lines = load_corpus();
  return lines;
}

// Each benchmark iteration is one pass over the whole corpus, so the mix of
// progress, destination and post-processing lines is the captured one.
bool check_corpus(benchmark::State& bench) {
  if (corpus().empty())
    bench.SkipWithError("bench/fixtures/progress_lines.txt is missing or empty");
  return !corpus().empty();
}
void count_lines(benchmark::State& bench) {
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(corpus().size()));
  bench.counters["corpus_lines"] = static_cast<double>(corpus().size());
}

void BM_parse_progress_line(benchmark::State& bench) {
  if (!check_corpus(bench)) return;
  for (auto _ : bench)
    for (const auto& line : corpus()) {
      auto parsed = ytdlp::parse_progress_line(line);
      benchmark::DoNotOptimize(parsed);
    }
  count_lines(bench);
}
BENCHMARK(BM_parse_progress_line);

// The event the job builds from the task after each line,
// turned into the text a transport sends.
void BM_parse_update_encode(benchmark::State& bench) {
  if (!check_corpus(bench)) return;
  DownloadTask task{.id = new_task_id(),
                    .url = "http://127.0.0.1/clip.mp4",
                    .title = "clip",
                    .status = TaskStatus::running};
  std::size_t bytes = 0;
  for (auto _ : bench)
    for (const auto& line : corpus()) {
      apply_progress(task, ytdlp::parse_progress_line(line));
      std::string text = dump_compact(encode(progress_update(task, line)));
      bytes += text.size();
      benchmark::DoNotOptimize(text.data());
    }
  count_lines(bench);
  bench.counters["event_bytes"] =
      static_cast<double>(bytes) / static_cast<double>(bench.iterations() * corpus().size());
}
BENCHMARK(BM_parse_update_encode);

// What the job's standard-output handler does per line: the repair of invalid
// UTF-8, one locked section in which the task takes the line's values and the
// event is built from it, and the sink serialising the event as the window
// does. The owner keeps its table private, so this is the same work over a
// table of the benchmark's own; pipeline_bench.sh measures the real job.
void BM_job_line(benchmark::State& bench) {
  if (!check_corpus(bench)) return;
  std::size_t bytes = 0;
  EventSink sink = [&bytes](std::string_view, const Json& payload) {
    bytes += dump_compact(payload).size();
  };
  const std::string id = new_task_id();
  Guarded<std::map<std::string, DownloadTask>> tasks;
  tasks.value.emplace(id, DownloadTask{.id = id,
                                       .url = "http://127.0.0.1/clip.mp4",
                                       .title = "clip",
                                       .status = TaskStatus::running});
  for (auto _ : bench)
    for (const auto& raw : corpus()) {
      const std::string line = lossy_utf8(raw);
      auto parsed = ytdlp::parse_progress_line(line);
      auto update = tasks.with([&](auto& table) -> std::optional<ProgressUpdate> {
        auto it = table.find(id);
        if (it == table.end()) return std::nullopt;
        apply_progress(it->second, parsed);
        return progress_update(it->second, line);
      });
      if (update) sink("download://progress", encode(*update));
    }
  count_lines(bench);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_job_line);

// --- the probe document -------------------------------------------------------

// Deterministic filler: std::mt19937's sequence is fixed by the standard, so
// every run parses the same bytes.
struct Filler {
  std::mt19937 random{20230304};

  std::string token(std::size_t length) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out(length, ' ');
    for (char& c : out) c = alphabet[random() % alphabet.size()];
    return out;
  }
  // A signed media address of the length real ones have.
  std::string url(std::string_view host, std::size_t query_length) {
    return fmt::format("https://{}/videoplayback?expire=1700000000&id={}&sig={}", host, token(24),
                       token(query_length));
  }
};

nlohmann::json make_format(Filler& fill, int n) {
  static constexpr int heights[] = {144, 240, 360, 480, 720, 1080, 1440, 2160};
  static constexpr const char* vcodecs[] = {"avc1.64001F", "vp09.00.40.08", "av01.0.08M.08"};
  const bool audio_only = n % 5 == 0;
  const int height = heights[n % std::size(heights)];
  nlohmann::json f = {
      {"format_id", std::to_string(100 + n)},
      {"format_note", audio_only ? "medium" : fmt::format("{}p", height)},
      {"ext", audio_only ? "m4a" : (n % 2 ? "webm" : "mp4")},
      {"protocol", n % 3 ? "https" : "http_dash_segments"},
      {"acodec", audio_only || n % 7 == 0 ? "mp4a.40.2" : "none"},
      {"vcodec", audio_only ? "none" : vcodecs[n % std::size(vcodecs)]},
      {"url", fill.url("rr3---sn-ab5l6nrz.googlevideo.com", 2000)},
      {"fps", audio_only ? nlohmann::json(nullptr) : nlohmann::json(n % 2 ? 30 : 60)},
      {"tbr", 95.5 + n * 13.25},
      {"filesize", 1'000'000 + n * 734'213},
      {"quality", n % 12},
      {"has_drm", false},
      {"source_preference", -1},
      {"dynamic_range", audio_only ? nlohmann::json(nullptr) : nlohmann::json("SDR")},
      {"http_headers",
       {{"User-Agent",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/127.0.0.0 Safari/537.36"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"Accept-Language", "en-us,en;q=0.5"},
        {"Sec-Fetch-Mode", "navigate"}}},
      {"format", fmt::format("{} - {}", 100 + n, audio_only ? "audio only" : "video")},
  };
  if (!audio_only) {
    f["width"] = height * 16 / 9;
    f["height"] = height;
    f["resolution"] = fmt::format("{}x{}", height * 16 / 9, height);
    f["aspect_ratio"] = 1.78;
  }
  // Segmented formats list their fragments, which is most of a real
  // document's bulk; 500 each (a long video has thousands) keep the whole
  // document near 5 MB.
  if (f["protocol"] == "http_dash_segments") {
    f["fragment_base_url"] = fill.url("rr3---sn-ab5l6nrz.googlevideo.com", 300);
    auto& fragments = f["fragments"] = nlohmann::json::array();
    for (int i = 0; i < 500; ++i)
      fragments.push_back(
          {{"path", fmt::format("sq/{}/lmt/{}", i, fill.token(16))}, {"duration", 5.005}});
  }
  return f;
}

nlohmann::json make_tracks(Filler& fill, int languages, std::string_view kind) {
  static constexpr const char* exts[] = {"json3", "srv1", "srv2", "srv3", "ttml", "vtt"};
  nlohmann::json tracks = nlohmann::json::object();
  for (int l = 0; l < languages; ++l) {
    auto& list = tracks[fmt::format("{}-{:03d}", kind, l)] = nlohmann::json::array();
    for (const char* ext : exts)
      list.push_back({{"ext", ext},
                      {"url", fill.url("www.youtube.com/api/timedtext", 900)},
                      {"name", fmt::format("语言 {} ({})", l, kind)}});
  }
  return tracks;
}

std::string make_probe_document() {
  Filler fill;
  std::string description;
  while (description.size() < 20'000)
    description +=
        "这是一段很长的视频简介，包含章节、链接和致谢。Chapters, links and credits follow; " +
        fill.url("example.com/link", 40) + "\n";
  nlohmann::json doc = {
      {"id", "dQw4w9WgXcQ"},
      {"title", "山川与河流：四小时高清纪录片完整版 (Mountains and Rivers, full documentary)"},
      {"description", description},
      {"uploader", "纪录片频道"},
      {"channel", "纪录片频道"},
      {"duration", 14'523.0},
      {"view_count", 123'456'789},
      {"upload_date", "20230304"},
      {"webpage_url", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"extractor_key", "Youtube"},
      {"thumbnail", "https://i.ytimg.com/vi/dQw4w9WgXcQ/maxresdefault.jpg"},
  };
  auto& formats = doc["formats"] = nlohmann::json::array();
  for (int n = 0; n < 300; ++n) formats.push_back(make_format(fill, n));
  auto& thumbnails = doc["thumbnails"] = nlohmann::json::array();
  for (int n = 0; n < 40; ++n)
    thumbnails.push_back(
        {{"url", fill.url("i.ytimg.com/vi", 60)}, {"preference", -n}, {"id", std::to_string(n)}});
  doc["subtitles"] = make_tracks(fill, 60, "sub");
  doc["automatic_captions"] = make_tracks(fill, 150, "auto");
  auto& tags = doc["tags"] = nlohmann::json::array();
  for (int n = 0; n < 50; ++n) tags.push_back(fmt::format("标签{}", n));
  return doc.dump();
}

void BM_parse_probe_json(benchmark::State& bench) {
  const std::string document = make_probe_document();
  std::size_t formats = 0, subtitles = 0;
  for (auto _ : bench) {
    auto info = ytdlp::parse_probe_json(document);
    if (!info) {
      bench.SkipWithError(info.error().c_str());
      return;
    }
    formats = info->formats.size();
    subtitles = info->subtitles.size();
    benchmark::DoNotOptimize(info);
  }
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(document.size()));
  bench.counters["document_MB"] = static_cast<double>(document.size()) / 1e6;
  bench.counters["formats"] = static_cast<double>(formats);
  bench.counters["subtitles"] = static_cast<double>(subtitles);
}
BENCHMARK(BM_parse_probe_json)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
