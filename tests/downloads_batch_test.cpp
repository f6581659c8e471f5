// Starting many downloads in one call: each request is read and checked as a
// single start's, the answer keeps the requests' order, and the queue file is
// written once for the whole batch.
#include <atomic>
#include <set>
#include <sstream>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands.hpp"
#include "dispatch.hpp"
#include "dispatch_support.hpp"
#include "download_commands.hpp"
#include "downloads.hpp"
#include "downloads_support.hpp"
#include "test_support.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::read_text;
using test::wait_until;
using test::write_text;
using ::testing::HasSubstr;

using test::gated_script;

std::vector<std::string> queued_ids(const Harness& h) {
  auto text = read_text(h.state->queue_path);
  auto entries = read_as<std::vector<QueuedTask>>(Json::parse(text));
  EXPECT_TRUE(entries) << text;
  std::vector<std::string> ids;
  if (entries)
    for (const auto& e : *entries) ids.push_back(e.id);
  return ids;
}

Json start_batch(Harness& h, std::vector<Json> requests) {
  auto answer = boost::asio::co_spawn(h.runtime.io, start_downloads(h.state, std::move(requests)),
                                      boost::asio::use_future)
                    .get();
  EXPECT_TRUE(answer) << answer.error();
  return answer ? *answer : Json();
}

// The state's own downloads again, with a queue hook that also counts its
// calls: each call is one write of the queue file.
void count_queue_writes(Harness& h, std::atomic<int>& writes) {
  std::weak_ptr<AppState> weak = h.state;
  h.state->downloads =
      Downloads({.emit = [&h](std::string_view, const Json& payload) { h.recorder.add(payload); },
                 .queue_changed =
                     [weak, &writes] {
                       if (auto alive = weak.lock()) {
                         ++writes;
                         ASSERT_TRUE(save_queue(*alive));
                       }
                     }},
                1);
}

TEST(Batch, AnswersInOrderAndStartsOnlyTheRequestsASingleStartWouldAccept) {
  Harness h(1);
  h.fake_ytdlp(gated_script(h));
  Json no_url = encode(h.request());
  no_url.erase("url");
  Json wrong_type = encode(h.request());
  wrong_type["output_dir"] = 7;
  auto bad_address = h.request("file:///etc/passwd");
  auto bad_folder = h.request("https://example.com/folder");
  bad_folder.output_dir = "/etc/tessaro";
  auto bad_template = h.request("https://example.com/template");
  bad_template.filename_template = "../%(title)s.%(ext)s";
  auto first = h.request("https://example.com/1");
  first.title = "第一";
  auto second = h.request("https://example.com/2");

  Json answer =
      start_batch(h, {encode(first), no_url, encode(bad_address), wrong_type, Json("not a request"),
                      encode(bad_folder), encode(second), encode(bad_template)});
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), 8u);
  ASSERT_TRUE(answer[0].is_string());
  ASSERT_TRUE(answer[6].is_string());
  EXPECT_NE(answer[0], answer[6]);
  // The unreadable ones say what was wrong with them.
  for (auto [at, mentions] : std::vector<std::pair<std::size_t, std::string>>{
           {1, "url"}, {3, "output_dir"}, {4, "对象"}}) {
    ASSERT_TRUE(answer[at].is_object()) << at;
    EXPECT_EQ(answer[at].size(), 1u) << at;
    EXPECT_THAT(answer[at].value("error", ""), HasSubstr(mentions)) << at;
  }
  // The refused ones carry the very message a single start gives them.
  for (auto [at, request] : std::vector<std::pair<std::size_t, DownloadRequest>>{
           {2, bad_address}, {5, bad_folder}, {7, bad_template}}) {
    auto single = h.start(request);
    ASSERT_FALSE(single) << at;
    EXPECT_EQ(answer[at], Json({{"error", single.error()}})) << at;
  }
  EXPECT_FALSE(fs::exists("/etc/tessaro"));

  std::vector<std::string> started = {answer[0], answer[6]};
  EXPECT_EQ(queued_ids(h), started);
  EXPECT_EQ(h.state->downloads.snapshot().tasks.size(), 2u);
  EXPECT_EQ(h.task(started[0]).title, "第一");
  EXPECT_EQ(h.task(started[1]).title, "https://example.com/2");

  // One at a time, so the stand-in's children show the order they ran in.
  write_text(h.home.path / "gate", "");
  for (const auto& id : started)
    EXPECT_EQ(h.recorder.until_final(id).back().status, TaskStatus::completed);
  EXPECT_EQ(read_text(h.home.path / "started"), "https://example.com/1\nhttps://example.com/2\n");
}

// The task list puts the newest first; the entries of one batch share their
// creation time and keep their list's order below it, even when the batch
// takes longer than a second to admit.
TEST(Batch, TheTaskListKeepsABatchInItsOwnOrder) {
  Harness h(1);
  h.fake_ytdlp(gated_script(h));
  std::weak_ptr<AppState> weak = h.state;
  std::atomic<std::int64_t> clock = 1'000;
  h.state->downloads =
      Downloads({.emit = [&h](std::string_view, const Json& payload) { h.recorder.add(payload); },
                 .now = [&clock] { return clock++; },
                 .queue_changed =
                     [weak] {
                       if (auto alive = weak.lock()) {
                         ASSERT_TRUE(save_queue(*alive));
                       }
                     }},
                1);
  auto earlier = h.start(h.request("https://example.com/earlier"));
  ASSERT_TRUE(earlier) << earlier.error();
  std::vector<Json> requests;
  for (int i = 0; i < 40; ++i)
    requests.push_back(encode(h.request("https://example.com/entry/" + std::to_string(i))));
  Json answer = start_batch(h, requests);
  ASSERT_EQ(answer.size(), requests.size());

  std::vector<std::string> expected;
  for (const auto& id : answer) expected.push_back(id);
  expected.push_back(*earlier);
  std::vector<std::string> listed;
  for (const auto& task : list_tasks(*h.state)) listed.push_back(task.id);
  EXPECT_EQ(listed, expected);
  write_text(h.home.path / "gate", "");
  for (const auto& id : expected) h.recorder.until_final(id);
}

// The "-o" value of every run the stand-in recorded.
std::vector<std::string> output_templates(const Harness& h) {
  std::vector<std::string> found;
  for (const auto& file : h.argv_files()) {
    std::istringstream lines(read_text(file));
    for (std::string line; std::getline(lines, line);)
      if (line == "-o" && std::getline(lines, line)) found.push_back(line);
  }
  std::ranges::sort(found);
  return found;
}

// A request of a list goes into the list's folder below its own, by a batch
// or a single start alike; the stored request names that folder and no
// longer the title, so the queue file and a retry keep the one folder.
TEST(Batch, RequestsOfAListGoIntoTheListsFolderOnce) {
  Harness h(1);
  h.fake_ytdlp(gated_script(h));
  const std::string base = h.out_dir.string();
  auto of_list = [&](std::string url, std::optional<std::string> title, std::string dir = "") {
    auto r = h.request(std::move(url));
    r.playlist_title = std::move(title);
    if (!dir.empty()) r.output_dir = std::move(dir);
    return r;
  };
  const std::vector<std::pair<DownloadRequest, std::string>> cases = {
      {of_list("https://example.com/1", "测试/列表"), base + "/测试_列表"},
      // Two lists with one title share their folder; a trailing slash of the
      // base folder is not doubled.
      {of_list("https://example.com/2", "测试/列表", base + "/"), base + "/测试_列表"},
      {of_list("https://example.com/3", ".."), base + "/播放列表"},
      {of_list("https://example.com/4", std::nullopt), base},
  };
  std::vector<Json> requests;
  for (const auto& [request, _] : cases) requests.push_back(encode(request));
  // The base folder is checked as for any request: a refused one makes no
  // folder of the list either.
  auto refused = of_list("https://example.com/refused", "列表", "/etc/tessaro");
  requests.push_back(encode(refused));
  Json answer = start_batch(h, requests);
  ASSERT_EQ(answer.size(), cases.size() + 1);
  auto plain = refused;
  plain.playlist_title.reset();
  EXPECT_EQ(answer.back(), Json({{"error", h.start(plain).error()}}));
  EXPECT_FALSE(fs::exists("/etc/tessaro"));

  auto single = h.start(of_list("https://example.com/5", "测试/列表"));
  ASSERT_TRUE(single) << single.error();
  std::vector<std::pair<std::string, std::string>> ids;  // id, folder
  for (std::size_t i = 0; i < cases.size(); ++i) ids.emplace_back(answer[i], cases[i].second);
  ids.emplace_back(*single, base + "/测试_列表");

  const std::string queue_text = read_text(h.state->queue_path);
  EXPECT_THAT(queue_text, ::testing::Not(HasSubstr("playlist_title")));
  auto queued = read_as<std::vector<QueuedTask>>(Json::parse(queue_text));
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), ids.size());
  std::vector<std::string> expected_templates;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i].first);
    EXPECT_EQ((*queued)[i].request.output_dir, ids[i].second);
    EXPECT_EQ((*queued)[i].request.playlist_title, std::nullopt);
    EXPECT_TRUE(fs::is_directory(ids[i].second));
    expected_templates.push_back(ids[i].second + "/%(title).172B.%(ext)s");
  }

  write_text(h.home.path / "gate", "");
  for (const auto& [id, _] : ids)
    EXPECT_EQ(h.recorder.until_final(id).back().status, TaskStatus::completed);
  // A retry starts from the stored request: the same folder, not one below.
  auto again = h.retry(ids[0].first);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(h.recorder.until_final(*again).back().status, TaskStatus::completed);
  expected_templates.push_back(base + "/测试_列表/%(title).172B.%(ext)s");
  std::ranges::sort(expected_templates);
  EXPECT_EQ(output_templates(h), expected_templates);
}

TEST(Batch, WritesTheQueueOnceAndBeforeTheAnswer) {
  Harness h(1);
  h.fake_ytdlp(gated_script(h));
  std::atomic<int> writes = 0;
  count_queue_writes(h, writes);

  std::vector<Json> requests;
  for (int n = 0; n < 10; ++n)
    requests.push_back(encode(h.request("https://example.com/" + std::to_string(n))));
  requests.insert(requests.begin() + 5, Json::object());
  Json answer = start_batch(h, requests);
  EXPECT_EQ(writes, 1);
  ASSERT_EQ(answer.size(), 11u);
  std::vector<std::string> started;
  for (const auto& entry : answer)
    if (entry.is_string()) started.push_back(entry);
  ASSERT_EQ(started.size(), 10u);
  // Read right after the answer: every started task is on disk already.
  EXPECT_EQ(queued_ids(h), started);

  // Nothing to start: an empty answer and no write.
  const auto written = fs::last_write_time(h.state->queue_path);
  EXPECT_EQ(start_batch(h, {}), Json::array());
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(fs::last_write_time(h.state->queue_path), written);
  // Nothing that could be started: the queue is as it was, so no write either.
  EXPECT_EQ(start_batch(h, {Json::object(), encode(h.request("ftp://example.com/x"))}).size(), 2u);
  EXPECT_EQ(writes, 1);

  write_text(h.home.path / "gate", "");
  for (const auto& id : started)
    EXPECT_EQ(h.recorder.until_final(id).back().status, TaskStatus::completed);
}

// Thousands of tasks in one call, through the dispatcher as the page sends
// them: every answer is a distinct id, the queue file lists them all in the
// batch's order, and it still does after the quit killed the running ones.
TEST(Batch, ThousandsOfRequestsThroughTheDispatcherStayConsistent) {
  // The stand-in interface loop outlives the harness, whose worker threads
  // may still post events to it until the runtime has stopped.
  asio::io_context ui;
  auto ui_work = asio::make_work_guard(ui);
  Harness h(2);
  h.fake_ytdlp(gated_script(h));
  App app{Shell{}, h.state, &h.runtime.io};
  app.shell.post_to_ui = [&ui](std::function<void()> job) { asio::post(ui, std::move(job)); };

  constexpr int kCount = 3000;
  Json requests = Json::array();
  for (int n = 0; n < kCount; ++n) {
    auto request = h.request("https://example.com/watch?v=" + std::to_string(n));
    request.title = "第 " + std::to_string(n) + " 集";
    requests.push_back(encode(request));
  }
  auto outcome =
      test::call_on_ui(app, ui, command_table(), "start_downloads", {{"requests", requests}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_EQ(outcome->size(), static_cast<std::size_t>(kCount));
  std::vector<std::string> ids;
  for (const auto& entry : *outcome) {
    ASSERT_TRUE(entry.is_string()) << entry;
    ids.push_back(entry);
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(queued_ids(h), ids);
  EXPECT_EQ(h.task(ids[kCount - 1]).title, "第 2999 集");

  // The first two of the batch take the two permits; which of their children
  // writes first is up to the system.
  auto first_two = [&] {
    std::set<std::string> lines;
    std::istringstream text(read_text(h.home.path / "started"));
    for (std::string line; std::getline(text, line);) lines.insert(line);
    return lines;
  };
  wait_until([&] { return first_two().size() == 2; }, "the first two tasks to start");
  EXPECT_EQ(first_two(), (std::set<std::string>{"https://example.com/watch?v=0",
                                                "https://example.com/watch?v=1"}));
  stop_children(*h.state);
  EXPECT_EQ(queued_ids(h), ids);
}

}  // namespace
}  // namespace tessaro
