// The relay daemon: the one object that main builds, configures and runs.
//
// Threads: the main thread configures the hub and runs the main loop
// (run); the listener thread accepts connections and queues them; the
// handler thread owns every accepted connection and steps the agent
// protocol. They share only the new-connection queue (under queueLock_),
// the open-connection count (atomic) and the process-wide stop and restart
// flags (atomic). Message boxes, the record of sent messages and the
// connection entries belong to the handler thread once the threads run.
//
// Shutdown order: the main loop ends, the stop flag is set and the blocked
// listener woken; the destructor asks both threads to quit and waits for
// them (bounded), and only then releases the logging objects and destroys
// the members the threads used.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/BasicFile.h"
#include "common/CommandLine.h"
#include "common/Monopoly.h"
#include "common/SmartPointer.h"
#include "common/ThreadInfo.h"
#include "logger/LogCommons.h"
#include "logger/LoggerInterface.h"
#include "logger/LoggingSetup.h"
#include "platform/WakeEvent.h"
#include "relayhub/AppEntry.h"
#include "relayhub/CallBackThread.h"
#include "relayhub/Connection.h"
#include "relayhub/ConnectionEntry.h"
#include "relayhub/ConnectionList.h"
#include "relayhub/ConnectionsLog.h"
#include "relayhub/Message.h"
#include "relayhub/MessageBox.h"
#include "relayhub/RHBackup.h"
#include "relayhub/SentRecord.h"
#include "relayhub/TakeBack.h"
#include "relayhub/TargetMapping.h"

namespace Vemora {

class RelayHub {
 public:
  // Catalogue messages of the daemon's own module.
  enum Catalogue : int {
    kMsgMissingKey = 2,
    kMsgNoMemory = 3,
    kMsgDirectory = 4,
    kMsgMappingsUnreadable = 5,
    // One number, two events: a failed catalogue load never finds its own
    // text (it shows as "Message not found" with the report), so the
    // catalogue's text for 6 is the name-mapping line's.
    kMsgMappingLine = 6,
    kMsgLoadFailed = 6,
    kMsgNoMappings = 8,
    kMsgConnectionsLog = 13,
    kMsgListenerFailed = 15,
    kMsgThreadStart = 16,
    kMsgThreadsFailed = 18,
    kMsgThreadsStarted = 19,
    kMsgStopping = 20,
    kMsgNoProgram = 21,
    kMsgListening = 22,
    kMsgRegistryUnreadable = 23,
    kMsgStoreFailed = 24,
    kMsgStateInUse = 25,
    kMsgTextWithoutMessage = 26,
    kMsgReceiveBound = 27,
    kMsgStoreRetry = 28,
    kMsgTemporariesRemoved = 29,
    kMsgStoreFailures = 30,
    kMsgKeptAside = 31,
    kMsgTestHook = 38,
    kMsgConversionFailed = 39,
    kMsgFolderFull = 40,
    kMsgStateLockFailed = 41,
  };

  // Exit codes of the daemon.
  enum ExitCode : int {
    kExitRunning = 0,
    kExitUsage = 0,
    kExitRestart = 1,
    kExitConfig = 2,
    kExitStopped = 10,
    kExitThreads = 20,
    kExitOtherInstance = 21,
  };

  // How long the shutdown waits for the worker threads to end: longer than
  // one send may take (its time limit is 10 s), so a handler caught in a
  // send to a stalled agent still ends in order.
  static constexpr uint32_t kThreadJoinMs = 12000;
  static constexpr int kAcceptFailureLimit = 20;

  // Stores the stop flag and parses the command line (argv[0] dropped).
  RelayHub(std::atomic<bool>* stopFlag, int argc, char** argv);
  virtual ~RelayHub();
  RelayHub(const RelayHub&) = delete;
  RelayHub& operator=(const RelayHub&) = delete;

  // Configuration in its fixed order; false ends the process with exit
  // code 2. The usage text ends the process with exit code 0.
  bool configure();
  // Starts the threads and runs the main loop until a stop; false only when
  // the threads could not start. Sets the stop flag before returning true.
  bool run();
  bool startThreads();
  bool startAllThreads();

  // True after the destructor saw a worker thread outlive its wait; main
  // then ends the process without destroying what the thread still uses.
  bool threadsStuck() const { return threadsStuck_; }
  // Asks the worker threads to quit and waits for them; false when one is
  // still running after `timeoutMs`.
  bool stopThreads(uint32_t timeoutMs);
  // Writes what the log agent still holds (for an exit that skips the
  // destructor).
  void flushLogs();

  // ---- configuration steps (run by configure, in this order) ----
  bool wantsUsage() const;
  static void usage();
  bool configureDebugLog();
  bool configureFile();
  void loadLogMessages();
  bool configureDebugLevel();
  bool configurePort();
  bool configureMappings();
  bool configureDirectories();
  bool configureConnections();
  bool configureApps();
  bool configureBackup();
  void configureConnectionsLog();
  // Start-up checks and the failures that standard error also tells.
  void reportRegistryProblem();
  // The test hooks set (warning 38's parameters), told on standard error
  // first (main does, before the single-instance lock) and logged once the
  // log is in its folder.
  static std::vector<ParamStream> testHooksSet();
  static void tellTestHooks();
  static void logTestHooks();
  void missingKey(const std::string& key, int code);
  bool requiredDirectory(const std::string& key, std::string& dir);
  bool usableDirectory(const std::string& key, const std::string& dir);

  // ---- listener and handler threads ----
  // Thread entry routines: they receive the thread record; 1 at once when
  // the record or its argument is null.
  static uint32_t listenerEntry(void* record);
  static uint32_t handlerEntry(void* record);
  uint32_t listener(ThreadInfo* self);
  uint32_t handler(ThreadInfo* self);
  bool newConnection(SmartPointer<Connection>& connection);
  void listenerFailed(int setup);
  void registerConnection(SmartPointer<Connection> connection);
  void traceGreetingFailure(const char* format, Connection& c);
  void grabNewConnections(ConnectionList& list);
  void iterateHandleConnnections(ConnectionList& list);
  // The idle step; true when it called an agent back (no sleep then).
  bool waitIfNoConnections(int32_t now, int32_t& lastTick);
  // The end of a pass: asks the state store to land what the pass's
  // replies wait for, and sends the replies whose batch has landed.
  void commitPass(ConnectionList& list);
  // Sends each waiting reply whose batch has landed; drops the connections
  // whose batch failed (no "ACK": the agent sends again).
  void answerLanded(ConnectionList& list);
  // The one outcome of a request that waited for the store (see
  // StoreRequest): the reply when it landed and the agent is there, else
  // a refusal. False: the connection is to be dropped.
  bool settleRequest(ConnectionEntry& entry, bool landed);
  // The agent hung up while its reply waited: settled without a reply,
  // now or once the store has decided.
  void settleHungUp(ConnectionEntry& entry);
  void settleUnanswered();
  // At the end of the handler: waits a bounded time for the batches that
  // replies wait for, then sends those replies.
  void answerWhenLanded(ConnectionList& list);
  // The newest batch a reply waits for (0: none).
  static uint64_t newestAwaitedBatch(const ConnectionList& list);
  // The reply of `entry` waits for the store's open batch to land.
  void awaitStore(ConnectionEntry& entry);
  bool placeRequest(ConnectionEntry& entry);
  // The store has decided a request: a refused one is taken back (see
  // TakeBack), and the record of its id goes unless a box holds a copy.
  void settleStore(StoreRequest& request, bool landed);
  void returnExtracted(ConnectionEntry& entry);
  // Waits up to `ms` for input on a connection that waits for it, room on
  // one whose sends are staged, a new queued connection or a quit; not at
  // all when a connection has a step to take without input.
  void waitForInput(ConnectionList& list, int ms);
  // A connection with staged bytes sends more of them; false when it was
  // dropped or must wait for its socket this pass (the position moved on).
  bool flushStep(ConnectionEntry& entry, ConnectionList& list);

  // ---- steps of later parts, empty until they are built ----
  // Reloads the user name-mapping file when it changed (main loop, once a
  // second, and the first check during configuration).
  bool updateTargetAddrNamesMapFile();
  // Drops timed-out broadcasts (main loop, every 60 seconds).
  void checkBroadcastTimeouts();
  // The handler's side of that sweep: the marks against a broadcast it
  // dropped go, as at a withdrawal, and every box's copy of it that timed
  // out goes as every timed-out message does.
  void dropSweptBroadcastCopies();
  // Its first half: the marks go; false when the sweep dropped nothing.
  bool freeSweptBroadcastMarks();
  // No box can be offered the broadcast of `id` any more (withdrawn or
  // timed out): every box's no-broadcast mark of it goes.
  void freeBroadcastMarks(uint32_t id);
  // True while the time-out sweep's drop of `id` waits for the handler.
  bool isSwept(uint32_t id);
  // The idle sweep (RelayHubNotify.cpp): removes boxes inactive for longer
  // than the agents time-out and calls back agents with HIGH mail waiting;
  // true when it attempted a call-back. Does nothing unless notify-agents.
  bool sweepBoxes();
  // True (and the address noted for removal) when the box has been idle
  // for longer than the agents time-out at `now` (seconds since 1970).
  bool haveMsgBoxTimedOut(int32_t now, const MessageBox& box, std::list<Address>& removals);
  void removeBoxes(const std::list<Address>& addresses);
  bool shouldNotify(const MessageBox& box) const;
  // One call-back ("UPDATE" on the agent's own port), handed to the
  // call-back thread; false when the box is still held back after a failed
  // attempt, true when one was started. The box counts as called back until
  // the outcome says otherwise, so one call-back at a time is under way.
  bool notify(MessageBox& box);
  // Records the outcomes of finished call-backs in their boxes (handler
  // thread, every pass).
  void applyCallBacks();
  // Waits up to `timeoutMs` for the call-backs under way, then records
  // their outcomes; false when some are still under way.
  bool settleCallBacks(uint32_t timeoutMs);
  CallBackThread& callBacks() { return callBacks_; }

  // Read-only views used by the protocol and the tests.
  int32_t maxConnections() const { return maxConnections_; }
  int32_t preferredProtocolVersion() const { return preferredVersion_; }
  int32_t port() const { return port_; }
  const std::string& hostName() const { return hostName_; }
  const std::string& tempDirectory() const { return tempDir_; }
  const std::map<std::string, std::list<AppEntry>>& apps() const { return apps_; }
  int32_t agentsTimeout() const { return agentsTimeout_; }
  bool notifyAgents() const { return notifyAgents_; }
  std::atomic<bool>* stopFlag() const { return stopFlag_; }

  // ==== Agent protocol, messages, boxes and state store ====
  // (declared by the protocol and store files, defined in their own .cpp
  // files; the engine above calls the first six)
  bool handleConnection(ConnectionEntry& entry, ConnectionList& list);
  bool checkWaitingHaveData(int32_t now, ConnectionEntry& entry, ConnectionList& list);
  void getFullConnAddress(ConnectionEntry& entry);
  void debugConn(int32_t now, ConnectionEntry& entry, int index, int count);
  void sweepSentMessages();
  // Takes the state directory's lock, then restores; false (and
  // stateFolderBusy) when another daemon holds the directory.
  bool restoreBackup();
  bool stateFolderBusy() const { return stateFolderBusy_; }
  // Tells why the state folder's lock was refused (`error`, the last error).
  void lockRefused(uint32_t error);
  void mergeCapitalisedBoxes();
  // `broadcastCopies`: see MessageBox::loadUnsent.
  void restoreBox(const std::string& dir, std::map<uint32_t, Message>& broadcastCopies);
  // Lists the stored broadcasts, each with the time it has left by the end
  // counted when it was stored.
  void restoreBroadcasts();
  // A state folder of the earlier layout, where a box's copy of a broadcast
  // had no file: each restored box that matches a listed broadcast, is not
  // marked against it and holds no message of its id gets its copy, as a
  // file, once; then the folder is marked as of the current layout. False
  // (logged) when a copy or the mark could not be stored: the copies it
  // wrote are removed again, and the start fails.
  bool convertBroadcastCopies();
  // Stores `copies` (box, listed broadcast) as files of the boxes in one
  // landing, noting each in `written`; false when that failed (`failed`
  // names what, below the state folder): the copies are removed again.
  bool landConvertedCopies(const std::vector<std::pair<MessageBox*, const Message*>>& copies,
                           std::vector<std::pair<MessageBox*, uint32_t>>& written,
                           std::string& failed);
  // A conversion that could not store `failed` (below the state folder):
  // the copies in `written` go again, the failure is logged; false.
  bool undoConversion(const std::vector<std::pair<MessageBox*, uint32_t>>& written,
                      const std::string& failed);
  void rebuildSentMessages();
  // Notes again, once the store lands in batches, the box files that the
  // restore could not write (its writes are made on the spot): they land
  // with the first batch that has room, as every other change does.
  void storeBoxFilesLeftBehind();
  // A box file that parses whole and names its address.
  bool readStoredBox(const std::string& dir, MessageBox& box);

  // Handshake (states 0 to 11) and what all states share.
  bool haveDataToReceive(ConnectionEntry& entry, ConnectionList& list);
  bool reportHaveNoData(ConnectionEntry& entry);
  // Closes and erases the list's current entry; the position moves on.
  void dropConnection(ConnectionList& list);
  void logMsgBoxContents(const Address& address);
  bool initGetProtocolVersion(ConnectionEntry& entry, ConnectionList& list);
  bool initAcceptProtocol(ConnectionEntry& entry, ConnectionList& list);
  bool initGetType(ConnectionEntry& entry, ConnectionList& list);
  bool initAcceptAgent(ConnectionEntry& entry, ConnectionList& list);
  bool initAcceptRouter(ConnectionEntry& entry, ConnectionList& list);
  bool initRejectUnknown(ConnectionEntry& entry, ConnectionList& list);
  bool initRecvAddrName(ConnectionEntry& entry, ConnectionList& list);
  bool initRecvAddrHost(ConnectionEntry& entry, ConnectionList& list);
  bool initRecvPort(ConnectionEntry& entry, ConnectionList& list);
  bool initRecvInstanceID(ConnectionEntry& entry, ConnectionList& list);
  bool initRecvSignal(ConnectionEntry& entry, ConnectionList& list);
  bool initAck(ConnectionEntry& entry, ConnectionList& list);
  // Tasks (states 12 to 23).
  bool handleRecvTask(ConnectionEntry& entry, ConnectionList& list);
  bool handlePLAC(ConnectionEntry& entry, ConnectionList& list);
  bool handleEXTR(ConnectionEntry& entry, ConnectionList& list);
  bool handleEND(ConnectionEntry& entry, ConnectionList& list);
  bool handleReject(ConnectionEntry& entry, ConnectionList& list);
  bool handlePLACRecvMsgnum(ConnectionEntry& entry, ConnectionList& list);
  bool handlePLACRecvMsg(ConnectionEntry& entry, ConnectionList& list);
  bool handlePLACRecvMsgAck(ConnectionEntry& entry, ConnectionList& list);
  // The "ACK" of a placed message once the state store has synced it.
  bool finishPlacedMessage(ConnectionEntry& entry);
  bool handleEXTRSendMsgnum(ConnectionEntry& entry, ConnectionList& list);
  bool sendExtractCount(ConnectionEntry& entry);
  bool handleEXTRSendMsgStart(ConnectionEntry& entry, ConnectionList& list);
  bool handleEXTRSendMsg(ConnectionEntry& entry, ConnectionList& list);
  bool handleEXTRRecvMsgAck(ConnectionEntry& entry, ConnectionList& list);

  // Placing, extraction and the record of sent messages. place answers
  // false only when the message could not be stored on disk.
  bool place(const Message& msg, bool mapped);
  bool placeInMsgBox(const Message& msg);
  MessageBox& getMessageBox(const Address& address);
  // `listedOffer`: a copy of a listed broadcast offered to the box (made
  // later, or asking again): no new message of its id, it withdraws nothing.
  // `broadcastText`: the copy is a listed broadcast's, stored as a second
  // name of the broadcast's file, whose text this is.
  bool addMessage(MessageBox& box, const Message& msg, bool listedOffer = false,
                  const SharedText* broadcastText = nullptr);
  void registerMsgDetails(const Message& msg, bool listedOffer = false);
  bool extract(const Address& address, std::list<Message>& out, int32_t port, int32_t instanceId);
  // Holds what the fetch hands out: nothing that had timed out by the
  // fetch's one reading of the clock, which took those out on the way.
  void cacheExtractedMessages(MessageBox& box, const std::list<Message>& out);
  // Withdraws the box's held copies whose messages have timed out (at its
  // agent's EXTR and at the sent-message sweep), whatever the instance.
  void dropTimedOutHeld(MessageBox& box, uint64_t now);
  // Drops timed-out messages taken from the box's queue (a fetch's), their
  // stored copies too.
  void dropTimedOut(MessageBox& box, const std::list<Message>& timedOut);
  void dropTimedOut(MessageBox& box, const Message& msg);
  // Drops the box's waiting messages that have timed out (at the
  // sent-message sweep), but for held ones queued again.
  void dropTimedOutWaiting(MessageBox& box, uint64_t now);
  // Everything that has timed out leaves every box (held copies and
  // waiting messages): the 10-second sweep, the broadcasts' time-out sweep
  // and a start's first pass all take it this one way.
  void dropTimedOutEverywhere();
  // The stored copies of messages dropped for timing out go a part at a
  // time: at most kStaleRemovals in one batch of the store, whoever notes
  // them: at once where they were dropped, while the open batch has room
  // (removeStaleNow), the rest a part per landing (removeStaleCopies,
  // every handler pass), so that a long run of them holds up no landing,
  // and no reply that waits for one, for long. removeAllStale notes every
  // one (at the handler's end, before the last landing).
  static constexpr size_t kStaleRemovals = 256;
  void removeStaleNow(MessageBox& box);
  // Notes up to what the open batch has room for of the box's removals;
  // true when some are left.
  bool removeStalePart(MessageBox& box);
  void removeStaleCopies();
  void removeAllStale();
  // `confirm`: a confirmation (HANDLED), which also withdraws a held copy
  // that a restart could not tell received or not.
  void unCache(uint32_t id, bool withdrawBroadcast, bool clearNoBroadcast, bool confirm = false);
  void removeFromCache(const Address& address, uint32_t id, bool clearNoBroadcast,
                       bool confirm = false);
  void clearFromNoBroadcast(uint32_t id, MessageBox& box);
  // Frees every box marked against the id that a broadcast to `pattern`
  // could have reached (the id's record was made at a start, when that
  // broadcast was listed).
  void clearRestoredMarks(uint32_t id, const Address& pattern);
  void handledLocal(const Message& msg);
  // True while a box named by the record still holds a copy of its id
  // (pending or unconfirmed).
  bool holdsCopy(uint32_t id, const SentRecord& record) const;
  // True while a box named by the record has a no-broadcast mark of its id.
  bool marksId(uint32_t id, const SentRecord& record) const;
  // The sweep's rule: the record can do nothing more (no box holds a copy,
  // and it has expired or can neither clear a mark nor reach a later box).
  bool sentRecordDone(uint32_t id, const SentRecord& record, bool listed, uint64_t now) const;
  // After a confirmation: drops the record of its id at once where the
  // sweep would, unless it names many boxes (the sweep walks those once).
  void forgetSentIfDone(uint32_t id);
  // HANDLED: the reply stands on the withdrawal of every copy of the id.
  void confirmEverywhere(uint32_t id);
  // Drops the record of a message taken back, unless a box holds a copy.
  void forgetSentIfUnheld(uint32_t id);
  // Takes the broadcast of that id out of the list and the store; false
  // when none is listed.
  bool withdrawFromBroadcastList(uint32_t id);
  // The listed broadcast of that id, if any; and listing one again (with
  // its file) that a refused broadcast had replaced.
  std::optional<Message> listedBroadcast(uint32_t id);
  void relistBroadcast(const Message& msg);

  // Broadcast (RelayHubBroadcast.cpp). broadcast takes a wildcard-target
  // message into the main list and offers it to every existing box;
  // placeBroadcast(box) offers the list to one box (a new box, or after
  // SIG_REBROADCAST); getBroadcast answers GETBROADCAST, reading the address
  // from lines[next] and moving next past it.
  // broadcast and updateBroadcast answer false when the broadcast's file
  // could not be written: it is then neither listed nor offered to a box.
  bool broadcast(const Message& msg);
  void placeBroadcast(const Message& msg);
  void reserveSentTargets(const Message& msg);
  bool updateBroadcast(Message msg);
  void placeBroadcast(MessageBox& box);
  void placeBroadcastMessages(MessageBox& box, const std::list<Message>& list);
  bool offerToBox(const MessageBox& box, const Message& msg, const std::set<uint32_t>& given);
  // True when the box's name and the target name pattern `pattern` map to
  // the same standard name.
  bool placeBroadcastTargetMapping(const MessageBox& box, const Address& pattern);
  // True when a broadcast to the target patterns `pattern` is offered to
  // the box (its host pattern matches, and its name pattern or the name
  // mappings do), marks aside: offerToBox's test of the target.
  bool canReach(const Address& pattern, const MessageBox& box);
  void reBroadcast(const Address& address);
  // A box's no-broadcast list keeps an id only while the broadcast of that
  // id is listed: isBroadcastListed decides HANDLED_LOCAL's mark, and
  // trimNoBroadcast (the handler's 10-second sweep, with the listed ids)
  // drops the ids of broadcasts that timed out.
  bool isBroadcastListed(uint32_t id);
  std::set<uint32_t> listedBroadcastIds();
  void trimNoBroadcast(const std::set<uint32_t>& listed);
  void getBroadcast(const Address& requester, uint32_t id, const std::vector<std::string>& lines,
                    size_t& next);

  // Administrative commands (RelayHubAdmin.cpp): a CENTRAL message's data,
  // one command per line. handleAdminCommand runs lines[position] (moving
  // position past the lines a command reads) and answers true when the
  // rest of the request is not to be run (after RUNAPP).
  void handleAdminMessage(const Message& request);
  bool handleAdminCommand(const Message& request, const std::vector<std::string>& lines,
                          size_t& position);
  void sendHelp(const Address& requester, uint32_t id);
  void sendStatus(const Address& requester, uint32_t id);
  void clearBox(const Address& target);
  void handleRunApp(const Message& request, const std::vector<std::string>& lines, size_t position);
  bool runApp(std::string application, std::string arguments, std::string key);
  void handleQuit(const std::string& header);
  void handleRestart(const std::string& header);
  // A STATEMENT from the daemon to the requester; the first line of the
  // HELP and STATUS texts.
  Message adminReply(const Address& requester, uint32_t id) const;
  std::string adminBanner() const;
  // The source name of the daemon's replies.
  static constexpr const char* kReplySourceName = "<noreply=relayhub>";

  // Calls into name mapping and the connections log. runTargetMappings is
  // true when the message went to the learned local names of its target's
  // standard name instead of its own target; `stored` turns false when a
  // copy could not be stored on disk. localToStandardName gives "" for a
  // name no mapping line maps.
  bool runTargetMappings(const Message& msg, bool& stored);
  std::string localToStandardName(const std::string& name);
  bool connectionsLogOpen() const;
  void connectionsLogLine(const Address& address, const std::string& keyword,
                          const std::string& text);
  void connectionsLogMessage(const Address& address, const std::string& keyword, const Message& msg,
                             bool withLine);

  // Target-name mapping (the user mappings file and the learned names).
  bool readMapFile();
  std::list<TargetMapping> copyMappings();
  std::string mapName(const std::string& name);
  std::set<std::string> getLocalNames(const std::string& standard);
  // False when a copy could not be stored.
  bool sendToTargets(const Message& msg, const std::set<std::string>& locals,
                     const std::string& standard);
  // The next line that is neither empty nor a "#" comment, trimmed; false
  // at the end. `lineNumber` counts every line read.
  static bool readNextLine(BasicFile& file, std::string& line, int32_t& lineNumber);

  // State and views for the restore and the tests.
  RHBackup& backup() { return backup_; }
  std::map<Address, MessageBox>& messageBoxes() { return boxes_; }
  std::map<uint32_t, SentRecord>& sentMessages() { return sentMessages_; }
  std::list<Message>& broadcastList() { return broadcasts_; }
  // Longest a handshake may take (seconds); one item may take
  // Connection::itemLimitSeconds.
  static constexpr int32_t kHandshakeLimitSeconds = 30;
  // ==== end of the agent protocol block ====

 private:
  // Logging set, catalogue and command line.
  LoggingSetup logging_;
  std::unique_ptr<LoggerInterface> loggerInterface_;
  ConnectionsLog connectionsLog_;
  LogCommons catalogue_;
  CommandLine::OptionList options_;
  std::string configPath_;  // the configuration file read
  std::string hostName_;
  int32_t port_ = 0;
  std::atomic<bool>* stopFlag_ = nullptr;
  std::string mappingsDir_;
  std::string tempDir_;
  std::string binDir_;
  std::map<std::string, std::list<AppEntry>> apps_;
  Monopoly mappingLock_;
  std::list<TargetMapping> mappings_;
  std::string mappingsFile_;
  int32_t mappingsFileTime_ = 0;
  Connection listening_;
  int32_t preferredVersion_ = 2;
  int32_t agentsTimeout_ = 86400;
  bool notifyAgents_ = true;
  Monopoly broadcastLock_;
  // Ids of broadcasts the time-out sweep dropped, until the handler has
  // taken their copies from the boxes (under broadcastLock_).
  std::vector<uint32_t> sweptBroadcasts_;
  std::atomic<bool> broadcastsSwept_{false};
  // Boxes with stored copies of timed-out messages still to remove, and
  // the batch that holds the last part noted (0: none).
  std::set<Address> staleBoxes_;
  uint64_t staleBatch_ = 0;
  // How many more removals of them the open batch (staleBudgetBatch_) may
  // take: one part a landing, whoever notes it (a fetch, the sweeps, the
  // handler's next part).
  uint64_t staleBudgetBatch_ = 0;
  size_t staleBudget_ = 0;

  // ==== Agent protocol members (boxes, sent record, broadcasts, store) ====
  // When the item an entry waits for began, keyed by the entry (with its
  // connection and registration time, so a reused address starts afresh).
  struct ItemClock {
    const Connection* connection = nullptr;
    int32_t registered = 0;
    int32_t started = 0;
  };
  void startItem(ConnectionEntry& entry, int32_t state, bool waiting);
  bool overTimeLimits(int32_t now, ConnectionEntry& entry);
  void replacePending(ConnectionEntry& entry);
  void protoTrace(int level, const char* method, const ConnectionEntry& entry, int indent,
                  const std::string& text, const ParamStream& params = ParamStream());

  RHBackup backup_;
  std::map<Address, MessageBox> boxes_;
  std::map<uint32_t, SentRecord> sentMessages_;
  std::list<Message> broadcasts_;
  // What a refused request gives back, and what its undecided withdrawals
  // wait for.
  TakeBack takeBack_{
      boxes_, backup_,
      TakeBack::Broadcasts{[this](uint32_t id) { return listedBroadcast(id); },
                           [this](uint32_t id) { return withdrawFromBroadcastList(id); },
                           [this](const Message& msg) { relistBroadcast(msg); }}};
  // Ids whose broadcast file could not be read at start: never overwritten.
  std::set<uint32_t> unreadableBroadcasts_;
  std::map<const ConnectionEntry*, ItemClock> itemClocks_;
  // ==== end of the agent protocol members ====

  // Declared before the queue: entries give their place back on
  // destruction, so the count must outlive them.
  std::atomic<int32_t> openCount_{0};
  ConnectionList::Entries queue_;
  Monopoly queueLock_;
  int32_t queuedCount_ = 0;
  // Set when a connection is queued or the handler is asked to quit: ends
  // the handler's wait between passes.
  platform::WakeEvent handlerWake_;
  // After the wake event, which it sets: it goes first.
  CallBackThread callBacks_{[this]() { handlerWake_.set(); }};
  int32_t maxConnections_ = 1;
  ThreadInfo* listenerThread_ = nullptr;
  // The listening socket is up (set by the listener): only then is there
  // an accept to wake at shutdown.
  std::atomic<bool> listenerUp_{false};
  ThreadInfo* handlerThread_ = nullptr;
  bool threadsStuck_ = false;
  bool stateFolderBusy_ = false;
  // While one administrative request runs (its replies share its id).
  bool inAdminRequest_ = false;
  // Numbers the administrative requests: the replies of one share its id.
  uint64_t adminRequest_ = 0;
  // A failing disk fails landing after landing: traced at most every 10 s.
  RepeatReport landingTraces_{10000};
  // Greetings that failed (the listener's alone).
  RepeatReport greetingFailures_{10000};
  // The last CENTRAL request ran a command that changes the store
  // (HANDLED, HANDLED_LOCAL, CLEAR), whether or not it found anything left
  // to change.
  bool adminChangedStore_ = false;
  // Requests whose agent hung up while their batch was landing.
  struct Unanswered {
    uint64_t batch = 0;
    StoreRequest request;
  };
  std::list<Unanswered> unanswered_;
};

}  // namespace Vemora
