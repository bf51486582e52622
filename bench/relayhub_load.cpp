// Load generator for a running relayhub (run by hand through scripts/bench,
// never in CI): N sending and N receiving agents over loopback, each sender
// placing M messages of S bytes, spread over the receivers, which fetch them
// with EXTR. Prints messages per second end to end, the median and 99th
// percentile latency from PLAC to EXTR, and the daemon's peak memory.
// With --backlog K, N senders first queue K messages for one receiver, which
// then drains them (messages per second of the drain). With --disk-rate R the
// rate is also shown divided by R, the disk's rate of atomic synced file
// writes, which --measure-disk DIR measures and prints. With --idle T, N
// agents connect and stay silent for T seconds, and the share of a core the
// daemon used meanwhile is printed. During a pair run a newcomer connects
// every 20 ms and waits for the daemon's answer to its protocol version:
// the 99th percentile and the longest of those waits are printed too (a
// connection the daemon leaves alone while it waits for the disk). With
// --deep K, N senders queue K messages (K may be 0) for one box, then
// newcomers connect as in a pair run for --seconds T (default 25: two of
// the handler's 10-second sweeps of sent messages, which ask about every
// message waiting), and their waits are printed; the box is drained after.
// With --large MIB, one message of that many MiB (cut to the largest item the
// daemon takes) is placed for a box of its own and fetched by an agent on a
// plain socket with the system's default buffers, as a real agent has them:
// the time from its EXTR to its ACK of the whole message is printed.
// With --large-four R, four messages of 16 MiB (cut to the largest item the
// daemon takes) are placed at once by four agents, then fetched at once by
// four others on plain sockets, which confirm them with HANDLED_LOCAL; R
// rounds of that (a placement the daemon refuses for want of room is sent
// again, and counted). Printed: the daemon's resident memory before, its peak
// during the rounds, and its resident memory 5 s after the last message was
// confirmed, when nothing waits.
// With --broadcast K, K agents make their boxes (an EXTR each, 8 at a time),
// then one broadcast reaches all of them, and every one of them fetches it
// and confirms it with HANDLED_LOCAL. Printed: the time to its ACK (every
// box's copy on disk); the median, 99th percentile and longest wait from
// PLAC to ACK of an unrelated agent that places messages for another box,
// one at a time, from the broadcast's sending until its ACK came and at
// least a second passed (and over the second before, for comparison), with
// their number; the daemon's resident memory before the broadcast, at its
// ACK, at its peak, and 5 s after every box confirmed it. The broadcast goes
// out a second after the daemon first answered the unrelated agent (it may
// still be busy with the boxes just made: how long is printed too).
// With --soak T, N senders place messages without pause for T seconds and N
// receivers fetch them and confirm each with HANDLED_LOCAL, as agents that
// confirm what they handled do (the senders pause while more than two
// batches per receiver wait); at the start and every tenth of T a line
// gives the messages delivered a minute, how many wait, and the daemon's
// resident memory, so that a rate that falls or memory that grows over the
// run shows. With
// --holders H, H more receivers fetch their share and never confirm it, as
// agents that ignore messages do; --timeout S gives the messages a time-out
// of S seconds (the messages' default without), and --state DIR adds the
// size of the daemon's state folder to each line.
//
//   relayhub_load --port P [--pid PID] [--senders N] [--messages M] [--size S]
//                 [--batch B] [--backlog K] [--deep K [--seconds T]] [--idle SECONDS]
//                 [--large MIB] [--large-four R] [--broadcast K] [--soak T [--holders H]
//                 [--timeout S] [--state DIR]] [--disk-rate R] [--header]
//   relayhub_load --measure-disk DIR
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/FileUtils.h"
#include "common/StringStream.h"
#include "platform/LastError.h"
#include "platform/Socket.h"
#include "relayhub/Connection.h"
#include "relayhub/Message.h"
#include "relayhub/RecvStaging.h"

using Vemora::Connection;
using Vemora::Message;
using Vemora::RecvStaging;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  int port = 0;
  int pid = 0;
  int agents = 1;
  int messages = 100;
  int size = 256;
  int batch = 10;
  int backlog = 0;
  int deep = -1;
  int seconds = 25;
  int idle = 0;
  int large = 0;
  int largeFour = 0;
  int soak = 0;
  int holders = 0;
  int timeout = 0;
  std::string state;
  int broadcast = 0;
  double diskRate = 0;
  std::string measureDisk;
  // The one box every sender fills (backlog and deep runs).
  std::string box;
  bool header = false;
};

// Shared between the agents: when each message id was handed in.
struct Book {
  std::mutex lock;
  std::map<uint32_t, Clock::time_point> placed;
  std::vector<double> latencyMs;
  std::atomic<int> received{0};
  std::atomic<int> failures{0};
  std::atomic<int> sent{0};  // soak only
};

// A blocking agent on top of the daemon's own connection class.
class Agent {
 public:
  // `patience`: how long it waits for each answer of the daemon.
  explicit Agent(std::chrono::seconds patience = std::chrono::seconds(30)) : patience_(patience) {}
  bool open(int port, const std::string& name) {
    c_.setHost("127.0.0.1");
    c_.setPort(port);
    if (c_.connect() != Connection::kOk) return false;
    // Items go out at once, as the daemon sends its own.
    platform::socketSetNoDelay(c_.getSocket(), true);
    unsigned int socketId = 0;
    std::string status;
    return raw() == "ACK" && recv(socketId) && c_.csend(2u) && raw() == "ACK" &&
           c_.csend(std::string("AGENT")) && raw() == "ACK" && recv(status) && recv(status) &&
           sendI32Items(name) && raw() == "ACK";
  }
  // Connects and sends its protocol version: true once the daemon's
  // connection handler has answered it.
  bool greet(int port) {
    c_.setHost("127.0.0.1");
    c_.setPort(port);
    if (c_.connect() != Connection::kOk) return false;
    platform::socketSetNoDelay(c_.getSocket(), true);
    unsigned int socketId = 0;
    return raw() == "ACK" && recv(socketId) && c_.csend(2u) && raw() == "ACK";
  }
  void close() { c_.close(); }
  // `sending` runs just before each message goes out.
  template <typename F>
  bool place(const std::vector<std::string>& texts, F sending) {
    if (!c_.csend(std::string("PLAC")) || raw() != "ACK") return false;
    if (!c_.csend(static_cast<unsigned int>(texts.size()))) return false;
    for (size_t i = 0; i < texts.size(); ++i) {
      sending(i);
      if (!c_.csend(texts[i]) || raw() != "ACK") return false;
    }
    return true;
  }
  // EXTR: the messages handed out (each acknowledged); false on failure.
  bool extract(std::vector<std::string>& out, bool& all) {
    out.clear();
    if (!c_.csend(std::string("EXTR")) || raw() != "ACK") return false;
    unsigned int count = 0;
    if (!recv(count)) return false;
    all = true;
    if (count == 0) return true;
    std::string indicator;
    if (!recv(indicator)) return false;
    all = indicator == "all";
    for (unsigned int i = 0; i < count; ++i) {
      std::string text;
      if (!recv(text) || !c_.sendAck()) return false;
      out.push_back(text);
    }
    return true;
  }
  void end() {
    c_.csend(std::string("END!"));
    c_.close();
  }

 private:
  template <typename T>
  bool recv(T& value) {
    RecvStaging staging;
    const auto deadline = Clock::now() + patience_;
    for (;;) {
      const int r = c_.crecv(value, staging);
      if (r != 1) return r == 2;
      if (Clock::now() > deadline) return false;
      c_.haveData(1000);
    }
  }
  std::string raw() {
    RecvStaging staging;
    const auto deadline = Clock::now() + patience_;
    for (;;) {
      const int r = c_.crecvAck(staging);
      if (r == 2) return "ACK";
      if (r == 0 || Clock::now() > deadline) return "";
      c_.haveData(1000);
    }
  }
  bool sendI32Items(const std::string& name) {
    // Name and host, then port, instance id and signals as "I32" items.
    if (!c_.csend(name) || !c_.csend(std::string("localhost"))) return false;
    for (int v : {0, 1, 0}) {
      const std::string item = "I32" + Connection::numberField(static_cast<uint32_t>(v));
      if (!c_.sendRaw(item.data(), static_cast<unsigned int>(item.size()))) return false;
    }
    return true;
  }

  Connection c_;
  std::chrono::seconds patience_;
};

// An agent on a plain socket with the system's default buffers (the
// daemon's own connection class asks for 8 KiB), as a real agent has it.
class PlainAgent {
 public:
  PlainAgent() = default;
  PlainAgent(const PlainAgent&) = delete;
  PlainAgent& operator=(const PlainAgent&) = delete;
  ~PlainAgent() {
    if (s_ != platform::kInvalidSocket) platform::socketClose(s_);
  }

  bool open(int port, const std::string& name) {
    s_ = platform::socketCreate(6);
    if (s_ == platform::kInvalidSocket ||
        platform::socketConnect(s_, 0x7F000001u, static_cast<uint16_t>(port)) != 0) {
      return false;
    }
    std::string ignored;
    return ack() && read(18, ignored) && send(u32(2)) && ack() && send(str("AGENT")) && ack() &&
           readString(ignored) && readString(ignored) &&
           send(str(name) + str("localhost") + i32(0) + i32(1) + i32(0)) && ack();
  }
  bool place(const std::string& text) {
    return send(str("PLAC")) && ack() && send(u32(1)) && send(str(text)) && ack();
  }
  // EXTR: every message handed out, each acknowledged as it arrives.
  bool extract(std::vector<std::string>& out) {
    out.clear();
    std::string count;
    if (!send(str("EXTR")) || !ack() || !read(18, count) || count.compare(0, 3, "U32") != 0) {
      return false;
    }
    const unsigned long n = std::strtoul(count.c_str() + 3, nullptr, 10);
    std::string indicator;
    if (n > 0 && !readString(indicator)) return false;
    for (unsigned long i = 0; i < n; ++i) {
      out.emplace_back();
      if (!readString(out.back()) || !send("ACK")) return false;
    }
    return true;
  }
  void end() { send(str("END!")); }
  // Bytes read so far (how far a fetch got when it failed).
  size_t received() const { return received_; }

 private:
  static std::string str(const std::string& text) {
    return "STR" + Connection::lengthField(static_cast<uint32_t>(text.size())) + text;
  }
  static std::string u32(uint32_t value) { return "U32" + Connection::numberField(value); }
  static std::string i32(uint32_t value) { return "I32" + Connection::numberField(value); }

  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const int64_t n =
          platform::socketSend(s_, bytes.data() + sent, static_cast<uint32_t>(bytes.size() - sent));
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n == 0 || platform::lastError() != platform::kWsaEwouldblock ||
                 platform::socketWaitWritable(s_, kWaitMs) != 1) {
        return false;
      }
    }
    return true;
  }
  bool read(size_t count, std::string& out) {
    out.clear();
    out.reserve(count);
    std::vector<char> buffer(64 * 1024);
    while (out.size() < count) {
      if (platform::socketWaitReadable(s_, kWaitMs) != 1) return false;
      const uint32_t want = static_cast<uint32_t>(std::min(buffer.size(), count - out.size()));
      const int64_t n = platform::socketRecv(s_, buffer.data(), want);
      if (n < 0 && platform::lastError() == platform::kWsaEwouldblock) continue;
      if (n <= 0) return false;
      out.append(buffer.data(), static_cast<size_t>(n));
      received_ += static_cast<size_t>(n);
    }
    return true;
  }
  bool readString(std::string& out) {
    std::string head;
    if (!read(13, head) || head.compare(0, 3, "STR") != 0) return false;
    return read(std::strtoul(head.c_str() + 3, nullptr, 10), out);
  }
  bool ack() {
    std::string answer;
    return read(3, answer) && answer == "ACK";
  }

  static constexpr int kWaitMs = 30000;
  platform::SocketHandle s_ = platform::kInvalidSocket;
  size_t received_ = 0;
};

std::string textOf(const Message& m) {
  Vemora::StringStream s;
  m.toStream(s);
  std::string text;
  s.toString(text, Vemora::StringStream::kMethodNone);
  return text;
}

// `timeout`: seconds, 0 for the messages' default.
std::string messageText(uint32_t id, const std::string& from, const std::string& to,
                        const std::string& data, int timeout = 0) {
  Message m(id);
  m.setSource(from, "localhost");
  m.setTarget(Vemora::Address(to, "localhost"));
  m.setType(Message::kData);
  m.setData(data);
  if (timeout > 0) m.setTimeout(static_cast<uint32_t>(timeout));
  return textOf(m);
}

uint32_t idOf(const std::string& text) {
  Vemora::StringStream s;
  s.fromString(text);
  Message m(1);
  m.fromStream(s);
  return m.getId();
}

// Opens `a` as `name`; a failure counts in the book.
bool openCounted(Agent& a, int port, const std::string& name, Book& book) {
  if (a.open(port, name)) return true;
  ++book.failures;
  return false;
}

void sender(const Options& o, int index, uint32_t firstId, Book& book) {
  Agent a;
  const std::string name = "load-sender-" + std::to_string(index);
  if (!openCounted(a, o.port, name, book)) return;
  const std::string data(static_cast<size_t>(o.size), 'x');
  std::vector<std::string> batch;
  std::vector<uint32_t> ids;
  for (int i = 0; i < o.messages; ++i) {
    const uint32_t id = firstId + static_cast<uint32_t>(i);
    const std::string to =
        !o.box.empty() ? o.box : "load-receiver-" + std::to_string((index + i) % o.agents);
    batch.push_back(messageText(id, name, to, data));
    ids.push_back(id);
    if (static_cast<int>(batch.size()) == o.batch || i + 1 == o.messages) {
      // Latency counts from the moment each message is handed in.
      const auto stamp = [&](size_t k) {
        std::lock_guard<std::mutex> g(book.lock);
        book.placed[ids[k]] = Clock::now();
      };
      if (!a.place(batch, stamp)) {
        ++book.failures;
        return;
      }
      batch.clear();
      ids.clear();
    }
  }
  a.end();
}

void receiver(const Options& o, int index, int expected, Book& book,
              const std::atomic<bool>& giveUp) {
  Agent a;
  const std::string name = !o.box.empty() ? o.box : "load-receiver-" + std::to_string(index);
  if (!openCounted(a, o.port, name, book)) return;
  int got = 0;
  std::vector<std::string> texts;
  while (got < expected && !giveUp.load()) {
    bool all = true;
    if (!a.extract(texts, all)) {
      ++book.failures;
      return;
    }
    const auto now = Clock::now();
    for (const std::string& t : texts) {
      const uint32_t id = idOf(t);
      std::lock_guard<std::mutex> g(book.lock);
      auto it = book.placed.find(id);
      if (it != book.placed.end()) {
        book.latencyMs.push_back(
            std::chrono::duration<double, std::milli>(now - it->second).count());
      }
    }
    got += static_cast<int>(texts.size());
    book.received += static_cast<int>(texts.size());
    // An eager agent: asks again soon when its box was empty.
    if (texts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  a.end();
}

// A "<field>: N kB" line of the daemon's /proc status (0 without a pid).
long statusKb(int pid, const char* field) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string start = std::string(field) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) == 0) return std::atol(line.c_str() + start.size());
  }
  return 0;
}

long peakKb(int pid) {
  return statusKb(pid, "VmHWM");
}

// Until `done`: a new connection every 20 ms, timed from its connect to the
// handler's answer to its protocol version.
void newcomers(const Options& o, const std::atomic<bool>& done, std::vector<double>& waitsMs,
               std::atomic<int>& failures) {
  while (!done.load()) {
    Agent a;
    const auto start = Clock::now();
    if (a.greet(o.port)) {
      waitsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    } else {
      ++failures;
    }
    a.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// A receiver's confirmation of message `id` for its own box.
std::string confirmText(uint32_t id, const std::string& from) {
  Message m(id);
  m.setSource(from, "localhost");
  m.setTarget(Vemora::Address("relayhub", "localhost"));
  m.setType(Message::kCentral);
  m.setData("HANDLED_LOCAL");
  return textOf(m);
}

// The receivers, then the holders, in turn.
std::string soakTarget(const Options& o, int n) {
  const int k = n % (o.agents + o.holders);
  return k < o.agents ? "load-receiver-" + std::to_string(k)
                      : "load-holder-" + std::to_string(k - o.agents);
}

// Bytes of the files below `folder` (a file with two names counts twice) and
// their number; a file that goes meanwhile is skipped, and a folder that
// goes ends the count early.
std::pair<long, long> folderSize(const std::string& folder) {
  namespace fs = std::filesystem;
  long bytes = 0;
  long files = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;
    if (!it->is_regular_file(gone)) continue;
    const auto size = it->file_size(gone);
    if (gone) continue;
    bytes += static_cast<long>(size);
    ++files;
  }
  return {bytes, files};
}

void soakSender(const Options& o, int index, uint32_t firstId, const std::atomic<bool>& stop,
                Book& book) {
  Agent a;
  const std::string name = "load-sender-" + std::to_string(index);
  if (!openCounted(a, o.port, name, book)) return;
  const std::string data(static_cast<size_t>(o.size), 'x');
  uint32_t id = firstId;
  std::vector<std::string> batch;
  // The boxes stay shallow: memory then shows what the daemon keeps, not a
  // backlog of messages that wait.
  const int window = 2 * o.batch * o.agents;
  while (!stop.load()) {
    if (book.sent.load() - book.received.load() > window) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    batch.clear();
    for (int i = 0; i < o.batch; ++i, ++id) {
      batch.push_back(messageText(id, name, soakTarget(o, index + i), data, o.timeout));
    }
    if (!a.place(batch, [](size_t) {})) {
      ++book.failures;
      return;
    }
    book.sent += static_cast<int>(batch.size());
  }
  a.end();
}

void soakReceiver(const Options& o, int index, const std::atomic<bool>& stop, Book& book) {
  Agent a;
  const std::string name = "load-receiver-" + std::to_string(index);
  if (!openCounted(a, o.port, name, book)) return;
  std::vector<std::string> texts, confirms;
  while (!stop.load()) {
    bool all = true;
    if (!a.extract(texts, all)) {
      ++book.failures;
      return;
    }
    if (texts.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    confirms.clear();
    for (const std::string& t : texts) confirms.push_back(confirmText(idOf(t), name));
    if (!a.place(confirms, [](size_t) {})) {
      ++book.failures;
      return;
    }
    book.received += static_cast<int>(texts.size());
  }
  a.end();
}

// Fetches its share and never confirms it: the daemon holds each handed-out
// message until it times out.
void soakHolder(const Options& o, int index, const std::atomic<bool>& stop, Book& book) {
  Agent a;
  if (!openCounted(a, o.port, "load-holder-" + std::to_string(index), book)) return;
  std::vector<std::string> texts;
  while (!stop.load()) {
    bool all = true;
    if (!a.extract(texts, all)) {
      ++book.failures;
      return;
    }
    if (texts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    book.received += static_cast<int>(texts.size());
  }
  a.end();
}

int runSoak(const Options& o, Book& book, uint32_t base) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int h = 0; h < o.holders; ++h) {
    threads.emplace_back(soakHolder, std::cref(o), h, std::cref(stop), std::ref(book));
  }
  for (int r = 0; r < o.agents; ++r) {
    threads.emplace_back(soakReceiver, std::cref(o), r, std::cref(stop), std::ref(book));
  }
  for (int s = 0; s < o.agents; ++s) {
    threads.emplace_back(soakSender, std::cref(o), s, base + (static_cast<uint32_t>(s) << 22),
                         std::cref(stop), std::ref(book));
  }
  const int tenth = std::max(1, o.soak / 10);
  int before = 0;
  for (int t = 0; t <= o.soak && book.failures.load() == 0; t += tenth) {
    if (t > 0) std::this_thread::sleep_for(std::chrono::seconds(tenth));
    const int now = book.received.load();
    std::printf("soak %4d s: %8.0f messages/min, %6d waiting, RSS %ld kB", t,
                t > 0 ? (now - before) * 60.0 / tenth : 0.0, book.sent.load() - now,
                statusKb(o.pid, "VmRSS"));
    if (!o.state.empty()) {
      const auto [bytes, files] = folderSize(o.state);
      std::printf(", state %ld kB in %ld files", bytes / 1024, files);
    }
    std::printf("\n");
    std::fflush(stdout);
    before = now;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  if (book.failures.load() != 0) std::printf("soak: %d agents failed\n", book.failures.load());
  return book.failures.load() == 0 ? 0 : 1;
}

bool parse(int argc, char** argv, Options& o) {
  const std::map<std::string, int Options::*> numbers = {{"--port", &Options::port},
                                                         {"--pid", &Options::pid},
                                                         {"--senders", &Options::agents},
                                                         {"--messages", &Options::messages},
                                                         {"--size", &Options::size},
                                                         {"--batch", &Options::batch},
                                                         {"--backlog", &Options::backlog},
                                                         {"--idle", &Options::idle},
                                                         {"--deep", &Options::deep},
                                                         {"--seconds", &Options::seconds},
                                                         {"--large", &Options::large},
                                                         {"--soak", &Options::soak},
                                                         {"--holders", &Options::holders},
                                                         {"--timeout", &Options::timeout},
                                                         {"--large-four", &Options::largeFour},
                                                         {"--broadcast", &Options::broadcast}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    const auto number = numbers.find(arg);
    if (number != numbers.end()) {
      o.*(number->second) = next != nullptr ? std::atoi(argv[++i]) : 0;
    } else if (arg == "--disk-rate") {
      o.diskRate = next != nullptr ? std::atof(argv[++i]) : 0;
    } else if (arg == "--state") {
      o.state = next != nullptr ? argv[++i] : "";
    } else if (arg == "--measure-disk") {
      o.measureDisk = next != nullptr ? argv[++i] : "";
    } else if (arg == "--header") {
      o.header = true;
    } else {
      return false;
    }
  }
  if (!o.measureDisk.empty()) return true;
  if (o.large > 0 || o.largeFour > 0 || o.broadcast > 0) return o.port > 0;
  if (o.soak > 0) return o.port > 0 && o.agents > 0 && o.batch > 0 && o.holders >= 0;
  if (o.backlog > 0) {
    o.messages = std::max(1, o.backlog / o.agents);
    o.box = "load-drain";
  } else if (o.deep >= 0) {
    o.messages = o.deep / o.agents;
    o.box = "load-deep-" + std::to_string(o.deep);
    return o.port > 0 && o.agents > 0 && o.seconds > 0;
  }
  return o.port > 0 && o.agents > 0 && o.messages > 0 && o.size >= 0 && o.batch > 0;
}

// Atomic synced writes a second in `folder`: each replaces one small file
// through a synced temporary, a rename and a synced folder.
double measureDisk(const std::string& folder) {
  const std::string file = folder + "/disk-rate-probe.txt";
  const std::string text(256, 'x');
  const auto start = Clock::now();
  int writes = 0;
  while (Clock::now() - start < std::chrono::seconds(2)) {
    if (!Vemora::FileUtils::writeFile(file, text)) return 0;
    ++writes;
  }
  Vemora::FileUtils::deleteFile(file, true);
  return writes / std::chrono::duration<double>(Clock::now() - start).count();
}

// The daemon's user and system CPU time so far, in clock ticks.
long cpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

// N agents connect, shake hands and stay silent for `idle` seconds: the
// share of one core the daemon uses meanwhile.
int runIdle(const Options& o) {
  if (o.pid <= 0 || cpuTicks(o.pid) < 0) {
    std::fprintf(stderr, "relayhub_load: --idle needs the daemon's --pid\n");
    return 1;
  }
  std::vector<Agent> agents(static_cast<size_t>(o.agents));
  for (int i = 0; i < o.agents; ++i) {
    if (!agents[static_cast<size_t>(i)].open(o.port, "load-idle-" + std::to_string(i))) {
      std::fprintf(stderr, "relayhub_load: idle agent %d could not connect\n", i);
      return 1;
    }
  }
  // The handshakes' own work (their log lines) is not idle time.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long before = cpuTicks(o.pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(o.idle));
  const long after = cpuTicks(o.pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (Agent& a : agents) a.end();
  if (before < 0 || after < 0) {
    std::fprintf(stderr, "relayhub_load: the daemon (pid %d) ended during the idle run\n", o.pid);
    return 1;
  }
  const double share = 100.0 * static_cast<double>(after - before) /
                       static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  std::printf("idle: %d agents connected and silent for %.0f s: relayhub used %.2f%% of a core\n",
              o.agents, seconds, share);
  return 0;
}

// Every sender queues its messages for the one box at once.
void fillBox(const Options& o, Book& book, uint32_t base) {
  std::vector<std::thread> threads;
  for (int s = 0; s < o.agents; ++s) {
    threads.emplace_back(sender, std::cref(o), s,
                         base + static_cast<uint32_t>(s) * static_cast<uint32_t>(o.messages),
                         std::ref(book));
  }
  for (std::thread& t : threads) t.join();
}

// Newcomers meet a box holding --deep messages for --seconds; then the box
// is drained, so the daemon is left as it was.
int runDeep(const Options& o, Book& book, uint32_t base) {
  const int total = o.deep > 0 ? o.agents * o.messages : 0;
  const auto fillStart = Clock::now();
  if (total > 0) fillBox(o, book, base);
  const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();
  std::atomic<bool> done{false};
  std::vector<double> waitsMs;
  std::atomic<int> newFailures{0};
  std::thread newcomer(newcomers, std::cref(o), std::cref(done), std::ref(waitsMs),
                       std::ref(newFailures));
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  done = true;
  newcomer.join();
  const double fillRate = total > 0 ? total / fillSeconds : 0.0;
  std::printf("%-6s %5d %7d %6d %10d %12.1f %8.2f %10s %10s %12ld %10.1f %10.1f\n", "deep",
              o.agents, total > 0 ? o.messages : 0, o.size, total, fillRate,
              o.diskRate > 0 ? fillRate / o.diskRate : 0.0, "-", "-", peakKb(o.pid),
              percentile(waitsMs, 0.99), percentile(waitsMs, 1.0));
  std::fprintf(stderr,
               "relayhub_load: %d messages waiting in one box (queued at %.1f messages/s); "
               "%zu newcomers in %d s\n",
               total, fillRate, waitsMs.size(), o.seconds);
  std::atomic<bool> giveUp{false};
  if (total > 0) receiver(o, 0, total, book, giveUp);
  if (newFailures.load() != 0) {
    std::fprintf(stderr, "relayhub_load: %d newcomer(s) got no answer\n", newFailures.load());
  }
  if (book.failures.load() != 0 || book.received.load() != total) {
    std::fprintf(stderr, "relayhub_load: %d of %d messages drained, %d agent failure(s)\n",
                 book.received.load(), total, book.failures.load());
    return 1;
  }
  return newFailures.load() != 0 ? 1 : 0;
}

// Queues the backlog (every sender at once), then drains it with one
// receiver; only the drain is timed.
int runBacklog(const Options& o, Book& book, uint32_t base) {
  const int total = o.agents * o.messages;
  const auto fillStart = Clock::now();
  fillBox(o, book, base);
  const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();
  std::atomic<bool> giveUp{false};
  const auto start = Clock::now();
  std::thread drain(receiver, std::cref(o), 0, total, std::ref(book), std::cref(giveUp));
  drain.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const int received = book.received.load();
  const double rate = received / seconds;
  std::printf("%-6s %5d %7d %6d %10d %12.1f %8.2f %10s %10s %12ld %10s %10s\n", "drain", 1, total,
              o.size, received, rate, o.diskRate > 0 ? rate / o.diskRate : 0.0, "-", "-",
              peakKb(o.pid), "-", "-");
  std::fprintf(stderr, "relayhub_load: backlog of %d queued in %.1f s (%.1f messages/s)\n", total,
               fillSeconds, total / fillSeconds);
  if (book.failures.load() != 0 || received != total) {
    std::fprintf(stderr, "relayhub_load: %d of %d messages drained, %d agent failure(s)\n",
                 received, total, book.failures.load());
    return 1;
  }
  return 0;
}

// The text of one message of `mib` MiB from `from` to `to`, its data cut
// so that the text fits in the largest item the daemon takes. The text
// gives its creation time relative to when it is written ("-1" rather than
// "0" when a second turns meanwhile), so each text built is measured anew.
std::string largeText(uint32_t id, const std::string& from, const std::string& to, int mib) {
  size_t dataBytes = static_cast<size_t>(mib) << 20;
  std::string text = messageText(id, from, to, std::string(dataBytes, 'x'));
  while (text.size() > Connection::kMaxItemBytes && dataBytes > 0) {
    dataBytes -= std::min(dataBytes, text.size() - Connection::kMaxItemBytes);
    text = messageText(id, from, to, std::string(dataBytes, 'x'));
  }
  return text;
}

// The same id and data (the daemon writes the text anew).
bool sameMessage(const std::string& a, const std::string& b) {
  Message ma(1);
  Message mb(1);
  Vemora::StringStream sa;
  Vemora::StringStream sb;
  sa.fromString(a);
  sb.fromString(b);
  ma.fromStream(sa);
  mb.fromStream(sb);
  return ma.getId() == mb.getId() && ma.getData() == mb.getData();
}

// One message of --large MiB placed for a box of its own, then fetched:
// the time from the agent's EXTR to its ACK of the whole message. A second
// EXTR must find nothing (the message was delivered once).
int runLarge(const Options& o, uint32_t id) {
  const std::string box = "load-large-" + std::to_string(id);
  const std::string text = largeText(id, "load-large-sender", box, o.large);
  PlainAgent sender;
  if (!sender.open(o.port, "load-large-sender") || !sender.place(text)) {
    std::fprintf(stderr, "relayhub_load: the message of %zu bytes could not be placed\n",
                 text.size());
    return 1;
  }
  sender.end();
  PlainAgent fetcher;
  if (!fetcher.open(o.port, box)) {
    std::fprintf(stderr, "relayhub_load: the fetching agent could not connect\n");
    return 1;
  }
  std::vector<std::string> got;
  const size_t before = fetcher.received();
  const auto start = Clock::now();
  const bool fetched = fetcher.extract(got);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<std::string> again;
  const bool once = fetched && fetcher.extract(again) && again.empty();
  fetcher.end();
  const bool whole = fetched && got.size() == 1 && sameMessage(got[0], text);
  if (!whole || !once) {
    std::printf("large: %d MiB: %zu bytes: FAILED after %.2f s with %zu bytes read%s\n", o.large,
                text.size(), seconds, fetcher.received() - before,
                whole ? " (handed out again)" : "");
    return 1;
  }
  std::printf(
      "large: %d MiB: one message of %zu bytes fetched in %.2f s (%.2f MB/s), EXTR to ACK; "
      "peak RSS %ld kB\n",
      o.large, text.size(), seconds, static_cast<double>(text.size()) / seconds / 1e6,
      peakKb(o.pid));
  return 0;
}

// Sets the daemon's peak resident memory (VmHWM) back to what it holds now;
// false when the system does not let us.
bool resetPeak(int pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// Until `done`: the highest resident memory seen, every 5 ms.
void sampleRss(int pid, const std::atomic<bool>& done, std::atomic<long>& highest) {
  while (!done.load()) {
    highest = std::max(highest.load(), statusKb(pid, "VmRSS"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One agent of a --large-four round: places its message for `box`. A
// placement the daemon refuses (large items together may hold only three
// quarters of its bound on partly received items) is sent again, as an
// agent does without its "ACK".
void placeLarge(int port, const std::string& text, std::atomic<int>& again,
                std::atomic<int>& failures) {
  // Three others may each take as long as a 16 MiB item may take to arrive
  // (over a minute), so the agent keeps trying for some minutes.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (int attempt = 0; std::chrono::steady_clock::now() < giveUp; ++attempt) {
    if (attempt > 0) {
      ++again;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    PlainAgent sender;
    if (sender.open(port, "load-large4-sender") && sender.place(text)) {
      sender.end();
      return;
    }
  }
  std::fprintf(stderr, "relayhub_load: a message of %zu bytes could not be placed\n", text.size());
  ++failures;
}

// The other: fetches the message of `box` and confirms it.
void fetchLarge(int port, const std::string& box, const std::string& text,
                std::atomic<int>& failures) {
  PlainAgent fetcher;
  std::vector<std::string> got;
  if (!fetcher.open(port, box) || !fetcher.extract(got) || got.size() != 1 ||
      !sameMessage(got[0], text) || !fetcher.place(confirmText(idOf(text), box))) {
    std::fprintf(stderr, "relayhub_load: %s got %zu message(s) after %zu bytes, or none whole\n",
                 box.c_str(), got.size(), fetcher.received());
    ++failures;
  }
  fetcher.end();
}

// --large-four rounds: four 16 MiB messages placed at once, then fetched at
// once and confirmed; the daemon's memory before, at its peak and 5 s after.
int runLargeFour(const Options& o, uint32_t base) {
  constexpr int kAtOnce = 4;
  const long before = statusKb(o.pid, "VmRSS");
  const bool peakReset = o.pid > 0 && resetPeak(o.pid);
  std::atomic<bool> done{false};
  std::atomic<long> highest{0};
  std::thread sampler(sampleRss, o.pid, std::cref(done), std::ref(highest));
  std::atomic<int> failures{0};
  std::atomic<int> again{0};
  const auto start = Clock::now();
  for (int round = 0; round < o.largeFour; ++round) {
    std::vector<std::string> boxes, texts;
    for (int k = 0; k < kAtOnce; ++k) {
      const uint32_t id = base + static_cast<uint32_t>(round * kAtOnce + k);
      boxes.push_back("load-large4-" + std::to_string(k));
      texts.push_back(largeText(id, "load-large4-sender", boxes.back(), 16));
    }
    std::vector<std::thread> agents;
    for (int k = 0; k < kAtOnce; ++k) {
      agents.emplace_back(placeLarge, o.port, std::cref(texts[k]), std::ref(again),
                          std::ref(failures));
    }
    for (std::thread& t : agents) t.join();
    agents.clear();
    for (int k = 0; k < kAtOnce; ++k) {
      agents.emplace_back(fetchLarge, o.port, std::cref(boxes[k]), std::cref(texts[k]),
                          std::ref(failures));
    }
    for (std::thread& t : agents) t.join();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The confirmations land with the store's next batch: give it time.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  done = true;
  sampler.join();
  const long peak = std::max(highest.load(), peakReset ? peakKb(o.pid) : 0L);
  const long after = statusKb(o.pid, "VmRSS");
  std::printf(
      "large x4: %d round(s) of 4 messages of 16 MiB placed and fetched at once in %.1f s: "
      "RSS %ld kB before, peak %ld kB, %ld kB 5 s after the last was confirmed; %d "
      "placement(s) sent again after a refusal%s\n",
      o.largeFour, seconds, before, peak, after, again.load(),
      failures.load() != 0 ? " (FAILURES)" : "");
  if (failures.load() != 0) {
    std::fprintf(stderr, "relayhub_load: %d large-message agent(s) failed\n", failures.load());
    return 1;
  }
  return 0;
}

// Runs `work(i)` for i in [0, count) on `threads` threads; false when one
// of them returned false.
template <typename F>
bool onThreads(int count, int threads, F work) {
  std::atomic<int> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        if (!work(i)) ok = false;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  return ok.load();
}

// How long an agent of a broadcast row waits for an answer: the daemon may
// stay busy for minutes with thousands of boxes just made.
constexpr std::chrono::minutes kBroadcastPatience{10};

// One PLAC of the agent that has nothing to do with the broadcast: when it
// was handed in and when its ACK came.
struct Placement {
  Clock::time_point start;
  Clock::time_point end;
  double ms() const { return std::chrono::duration<double, std::milli>(end - start).count(); }
};

// An agent on its own box places messages for another box, one at a time,
// until `stop`: how long each waited for its ACK goes to `out`.
void placeUnrelated(int port, const std::string& name, const std::string& sink, uint32_t firstId,
                    const std::atomic<bool>& stop, std::vector<Placement>& out,
                    std::atomic<size_t>& placed, std::atomic<int>& failures) {
  Agent a(kBroadcastPatience);
  if (!a.open(port, name)) {
    ++failures;
    return;
  }
  for (uint32_t id = firstId; !stop.load(); ++id) {
    const std::vector<std::string> text{messageText(id, name, sink, "unrelated")};
    Placement p{Clock::now(), {}};
    if (!a.place(text, [](size_t) {})) {
      ++failures;
      return;
    }
    p.end = Clock::now();
    out.push_back(p);
    ++placed;
  }
  a.end();
}

// Fetches every message of `box` and confirms each with HANDLED_LOCAL
// until `count` came, so that nothing of the row waits in the daemon.
bool drainBox(int port, const std::string& box, size_t count) {
  Agent a(kBroadcastPatience);
  if (!a.open(port, box)) return false;
  size_t got = 0;
  std::vector<std::string> texts, confirms;
  for (int empty = 0; got < count && empty < 100;) {
    bool all = true;
    if (!a.extract(texts, all)) return false;
    confirms.clear();
    for (const std::string& t : texts) confirms.push_back(confirmText(idOf(t), box));
    if (!confirms.empty() && !a.place(confirms, [](size_t) {})) return false;
    got += texts.size();
    empty = texts.empty() ? empty + 1 : 0;
    if (texts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  a.end();
  return got == count;
}

// The waits of the placements that ended after `from` and by `until`.
std::vector<double> waitsMs(const std::vector<Placement>& all, Clock::time_point from,
                            Clock::time_point until) {
  std::vector<double> ms;
  for (const Placement& p : all) {
    if (p.end > from && p.end <= until) ms.push_back(p.ms());
  }
  return ms;
}

constexpr int kBroadcastThreads = 8;

// `count` agents named by `name` connect at once each (kBroadcastThreads at
// a time) and run `step` on their connection; false when one failed.
template <typename N, typename F>
bool eachAgent(const Options& o, int count, N name, F step) {
  return onThreads(count, kBroadcastThreads, [&](int i) {
    Agent a(kBroadcastPatience);
    const bool ok = a.open(o.port, name(i)) && step(a, i);
    a.end();
    return ok;
  });
}

// What a broadcast row measured, for its lines.
struct BroadcastFigures {
  double makeSeconds = 0;
  double settleSeconds = 0;
  double ackMs = 0;
  std::vector<Placement> unrelated;
  Clock::time_point settled;
  Clock::time_point sent;
  double windowSeconds = 0;
  double fetchSeconds = 0;
  long rssBefore = 0;
  long rssAtAck = 0;
  long rssPeak = 0;
  long rssAfter = 0;
};

void printBroadcast(const Options& o, const BroadcastFigures& f, bool ok) {
  const std::vector<double> before = waitsMs(f.unrelated, f.settled, f.sent);
  const std::vector<double> during = waitsMs(f.unrelated, f.sent, Clock::time_point::max());
  std::printf(
      "broadcast: to %d boxes (made in %.1f s, settled %.1f s later): ACK after %.1f ms (%.1f us a "
      "box); unrelated "
      "agent's PLAC to ACK during it: p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu "
      "placements in %.2f s (in the second before it: p50 %.1f ms, p99 %.1f ms over %zu)%s\n",
      o.broadcast, f.makeSeconds, f.settleSeconds, f.ackMs, f.ackMs * 1000.0 / o.broadcast,
      percentile(during, 0.5), percentile(during, 0.99), percentile(during, 1.0), during.size(),
      f.windowSeconds, percentile(before, 0.5), percentile(before, 0.99), before.size(),
      ok ? "" : " (FAILURES)");
  std::printf(
      "broadcast: to %d boxes: RSS %ld kB before, %ld kB at its ACK, peak %ld kB, %ld kB 5 s "
      "after every box fetched and confirmed it (in %.2f s, %d agents at once)\n",
      o.broadcast, f.rssBefore, f.rssAtAck, f.rssPeak, f.rssAfter, f.fetchSeconds,
      kBroadcastThreads);
  std::fflush(stdout);
}

// The broadcast to `target` from a sender of its own: the time to its ACK;
// meanwhile an unrelated agent places messages, from a second before it
// until its ACK came and at least a second passed.
bool sendBroadcast(const Options& o, uint32_t id, const std::string& target, BroadcastFigures& f,
                   std::atomic<int>& failures) {
  const std::string name = "load-bc-unrelated-" + std::to_string(id);
  std::atomic<bool> stop{false};
  std::atomic<size_t> placed{0};
  const auto settleStart = Clock::now();
  std::thread unrelated(placeUnrelated, o.port, name, name + "-sink", id + 1, std::cref(stop),
                        std::ref(f.unrelated), std::ref(placed), std::ref(failures));
  // The daemon may still be busy with the boxes just made: the second before
  // the broadcast starts once it answered the unrelated agent.
  while (placed.load() == 0 && failures.load() == 0 &&
         Clock::now() - settleStart < kBroadcastPatience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  f.settled = Clock::now();
  f.settleSeconds = std::chrono::duration<double>(f.settled - settleStart).count();
  // Opened now: the daemon may end a connection that stays silent for long.
  Agent sender(kBroadcastPatience);
  const bool open = sender.open(o.port, "load-bc-sender");
  std::this_thread::sleep_until(f.settled + std::chrono::seconds(1));
  f.rssBefore = statusKb(o.pid, "VmRSS");
  f.sent = Clock::now();
  const bool acked =
      open &&
      sender.place({messageText(id, "load-bc-sender", target, "to every box")}, [](size_t) {});
  const auto ack = Clock::now();
  f.ackMs = std::chrono::duration<double, std::milli>(ack - f.sent).count();
  f.rssAtAck = statusKb(o.pid, "VmRSS");
  sender.end();
  std::this_thread::sleep_until(std::max(ack, f.sent + std::chrono::seconds(1)));
  stop = true;
  unrelated.join();
  f.windowSeconds = std::chrono::duration<double>(Clock::now() - f.sent).count();
  if (!acked) std::fprintf(stderr, "relayhub_load: the broadcast was not acknowledged\n");
  return acked && failures.load() == 0;
}

// --broadcast K: K agents make their boxes, then one broadcast reaches them
// all, while an unrelated agent places messages; every box then fetches it
// and confirms it. Also the daemon's memory before, at its peak and after.
int runBroadcast(const Options& o, uint32_t id) {
  const std::string prefix = "load-bc-" + std::to_string(id) + "-";
  const auto name = [&prefix](int i) { return prefix + std::to_string(i); };
  BroadcastFigures f;
  const auto makeStart = Clock::now();
  const bool made = eachAgent(o, o.broadcast, name, [](Agent& a, int) {
    std::vector<std::string> got;
    bool all = false;
    return a.extract(got, all) && got.empty();
  });
  f.makeSeconds = std::chrono::duration<double>(Clock::now() - makeStart).count();
  if (!made) {
    std::fprintf(stderr, "relayhub_load: the %d boxes could not be made\n", o.broadcast);
    return 1;
  }
  const bool peakReset = o.pid > 0 && resetPeak(o.pid);
  std::atomic<bool> done{false};
  std::atomic<long> highest{0};
  std::thread sampler(sampleRss, o.pid, std::cref(done), std::ref(highest));
  std::atomic<int> failures{0};
  const bool acked = sendBroadcast(o, id, prefix + "*", f, failures);
  const auto fetchStart = Clock::now();
  const bool fetched = acked && eachAgent(o, o.broadcast, name, [&](Agent& a, int i) {
                         std::vector<std::string> got;
                         bool all = false;
                         return a.extract(got, all) && got.size() == 1 && idOf(got[0]) == id &&
                                a.place({confirmText(id, name(i))}, [](size_t) {});
                       });
  f.fetchSeconds = std::chrono::duration<double>(Clock::now() - fetchStart).count();
  const std::string sink = "load-bc-unrelated-" + std::to_string(id) + "-sink";
  const bool drained = drainBox(o.port, sink, f.unrelated.size());
  // The confirmations land with the store's next batches: give them time.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  done = true;
  sampler.join();
  f.rssPeak = std::max(highest.load(), peakReset ? peakKb(o.pid) : 0L);
  f.rssAfter = statusKb(o.pid, "VmRSS");
  const bool ok = acked && fetched && drained && failures.load() == 0;
  printBroadcast(o, f, ok);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: relayhub_load --port P [--pid PID] [--senders N] [--messages M] "
                 "[--size S] [--batch B] [--backlog K] [--deep K [--seconds T]] "
                 "[--idle SECONDS] [--large MIB] [--large-four R] [--broadcast K] "
                 "[--soak T [--holders H] [--timeout S] [--state DIR]] [--disk-rate R] "
                 "[--header]\n"
                 "       relayhub_load --measure-disk DIR\n");
    return 2;
  }
  if (!o.measureDisk.empty()) {
    const double rate = measureDisk(o.measureDisk);
    std::printf("%.0f\n", rate);
    return rate > 0 ? 0 : 1;
  }
  if (o.header) {
    std::printf("%-6s %5s %7s %6s %10s %12s %8s %10s %10s %12s %10s %10s\n", "run", "N", "M/agent",
                "S", "messages", "messages/s", "/disk", "p50 ms", "p99 ms", "peak RSS kB",
                "new p99", "new max");
  }
  Book book;
  // Ids of this run: distinct from every earlier run against the daemon.
  const uint32_t base =
      static_cast<uint32_t>((std::chrono::system_clock::now().time_since_epoch().count() / 1000) &
                            0x7FFFFFFF) |
      1u;
  if (o.idle > 0) return runIdle(o);
  if (o.large > 0) return runLarge(o, base);
  if (o.largeFour > 0) return runLargeFour(o, base);
  if (o.broadcast > 0) return runBroadcast(o, base);
  if (o.soak > 0) return runSoak(o, book, base);
  if (o.backlog > 0) return runBacklog(o, book, base);
  if (o.deep >= 0) return runDeep(o, book, base);
  const int total = o.agents * o.messages;
  std::vector<int> expected(static_cast<size_t>(o.agents), 0);
  for (int s = 0; s < o.agents; ++s) {
    for (int i = 0; i < o.messages; ++i) ++expected[static_cast<size_t>((s + i) % o.agents)];
  }
  std::atomic<bool> giveUp{false};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int r = 0; r < o.agents; ++r) {
    threads.emplace_back(receiver, std::cref(o), r, expected[static_cast<size_t>(r)],
                         std::ref(book), std::cref(giveUp));
  }
  for (int s = 0; s < o.agents; ++s) {
    threads.emplace_back(sender, std::cref(o), s,
                         base + static_cast<uint32_t>(s) * static_cast<uint32_t>(o.messages),
                         std::ref(book));
  }
  std::atomic<bool> runEnded{false};
  std::vector<double> newWaitsMs;
  std::atomic<int> newFailures{0};
  std::thread newcomer(newcomers, std::cref(o), std::cref(runEnded), std::ref(newWaitsMs),
                       std::ref(newFailures));
  // A stuck run ends after 10 minutes rather than never.
  std::thread watchdog([&] {
    const auto limit = start + std::chrono::minutes(10);
    while (book.received.load() < total && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    giveUp = true;
  });
  for (std::thread& t : threads) t.join();
  // Taken before the watchdog's join: its 100-ms naps would round the run
  // up to the next tenth of a second.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  giveUp = true;
  watchdog.join();
  runEnded = true;
  newcomer.join();
  const int received = book.received.load();
  const double rate = received / seconds;
  std::printf("%-6s %5d %7d %6d %10d %12.1f %8.2f %10.1f %10.1f %12ld %10.1f %10.1f\n", "pairs",
              o.agents, o.messages, o.size, received, rate,
              o.diskRate > 0 ? rate / o.diskRate : 0.0, percentile(book.latencyMs, 0.5),
              percentile(book.latencyMs, 0.99), peakKb(o.pid), percentile(newWaitsMs, 0.99),
              percentile(newWaitsMs, 1.0));
  if (newFailures.load() != 0) {
    std::fprintf(stderr, "relayhub_load: %d newcomer(s) got no answer\n", newFailures.load());
  }
  if (book.failures.load() != 0 || received != total) {
    std::fprintf(stderr, "relayhub_load: %d of %d messages arrived, %d agent failure(s)\n",
                 received, total, book.failures.load());
    return 1;
  }
  return 0;
}
