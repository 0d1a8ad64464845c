#pragma once
// The request queue to the back office (the module comms): downloads of reference data, the stock look-up and
// device authorisation. One request is in flight at a time and the others wait in order; the messages the server
// or the network gives back are gathered and shown together in one alert when the queue runs empty; the activity
// indicator shows while the queue is busy. A suspension cancels the request in flight and a resumption sends it
// again.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/HttpClient.h"

namespace comms {

// A download's options.
struct Options {
    int jobType = 0;                                                         // an Enums::GetData kind
    nlohmann::ordered_json queryOptions = nlohmann::ordered_json::object();  // extra query keys and values
    std::string httpMethod = "GET";
    std::optional<std::string> body;
    std::function<void(int status)> onComplete;  // the answer's status, or -1 (no answer, not JSON, HTTP error)
};

// Queues a download; its data replaces the kind's file and data when the answer's status is 1.
void GetDataFromFhw(Options options);

// A queued request of any kind: its request, the routine that receives its final event (it returns the outcome
// status), and the caller's completion.
struct RequestJob {
    platform::HttpRequest request;
    std::function<int(const platform::HttpResponse&)> routine;
    // Readies each sending of the request (a first one, or one sent again after a suspension) on its own copy.
    std::function<void(platform::HttpRequest&)> prepare;
    std::function<void(int status)> onComplete;
    std::optional<platform::HttpRequestId> handle;
    // A look-up (Find Stock): its failure leaves no downloaded data to speak of.
    bool lookup = false;
};
void enqueue(RequestJob job);

// The address of a back-office request: proto://host/path?TAK=...[&site=...][&key=value...]. Keys and values are
// percent-encoded, so nothing in them can change what the request asks for.
std::string buildAddress(const std::string& path, std::string_view tak, const std::optional<std::string>& site,
                         const nlohmann::ordered_json& queryOptions = nlohmann::ordered_json::object());
// The same address with the TAK left out, for the log.
std::string addressForLog(const std::string& address);
// Why no request can go out when the build settings name no back office (no file, or a file without a host): the
// message for the alert, which says where the build settings are looked for. Nothing while there is a host.
std::optional<std::string> noBackOffice();
// The four headers every back-office request carries.
std::vector<std::pair<std::string, std::string>> standardHeaders();
std::string percentEncode(const std::string& text);
// Appends text percent-encoded to out.
void percentEncodeInto(std::string& out, std::string_view text);

// Cancels the request in flight; the job stays current, so the queue does not move on.
void killCurrentJob();
// Sends the current job's request again, unchanged.
void restartCurrentJob();
void onSuspend();
void onResume();

// What an answer of the back office says. Every answer, of downloads, the stock look-up, authorisation and uploads,
// is read by readReply (decodeReply for a body), so that they all agree on what success is: a status that is the number 1 (1.0 is the
// same number). true, 1.5, "1" or a number beyond int are not a status the back office gives, and count as
// none.
struct Reply {
    bool decoded = false;              // the body is a JSON record
    int status = -1;                   // a whole number in int range as it is, false as 0; -1 for none or anything else
    bool statusFalse = false;          // the status was false
    std::optional<std::string> msg;    // its msg as text, when it has one that is text or a plain value
    std::optional<std::string> error;  // its error, the same way
    bool success() const { return status == 1; }
};
Reply readReply(const nlohmann::ordered_json& answer);
// What an answer's text says, read without building its record: only the root record's status, msg and error are
// kept, and a text member longer than 64 KB reaches the reader cut (a message is shown cut far shorter anyway), so
// that an answer of hundreds of megabytes costs a few kilobytes to read. The text is checked whole, as decoding it
// would check it: a text that decoding refuses is not decoded here either. With stopAtProducts the reading stops
// at the root's "products" (*sawProducts is then true and nothing is decoded): the products download parses such
// an answer into its table instead.
Reply scanReply(std::string_view body, bool stopAtProducts = false, bool* sawProducts = nullptr);
// The reply of scanReply; answer, when given, receives the decoded record when the reply is a success or the body
// is at most kShortAnswerBytes: a failure needs only its status and message.
inline constexpr std::size_t kShortAnswerBytes = 4096;
Reply decodeReply(std::string_view body, std::optional<nlohmann::ordered_json>* answer = nullptr);

// The messages gathered so far, shared with the upload. A message is added only when the list is empty or it
// differs from the last one; a text longer than kMaxMessageChars is cut to that, ending in an ellipsis. True when
// it was added.
inline constexpr std::size_t kMaxMessageChars = 300;
std::vector<std::string>& messages();
bool addMessage(const std::string& message);
// A network failure's text, added only when it is not in the list at all: one failure of the network repeats for
// every request that meets it.
bool addNetworkMessage(const std::string& message);
// A request's network failure: its text added as addNetworkMessage does (the list, and so the log, keep curl's
// words), remembered with the plain words the alert says instead (networkFailureText).
bool addNetworkFailure(const platform::HttpResponse& r);
// The plain words for a network failure of that kind, "Could not reach the back office (connection refused).";
// nothing for a failure of no known kind, whose own text is shown.
std::optional<std::string> networkFailureText(platform::HttpFailure failure, const std::string& error);
// The text of the one alert: the messages, one a line, each network failure in its plain words, and after the last
// of those what it means (consequence, "5 jobs are kept and will be sent next time.").
std::string alertText(const std::string& consequence);
// A request that failed (failed true) without a message of its own still reaches the one alert: the HTTP status, or
// "Unknown Error", when the list is empty.
void noteSilentFailure(const platform::HttpResponse& r, bool failed);
bool busy();
std::size_t waiting();

// Forgets every job (a new application start, or a test): the request in flight is cancelled while the HTTP client
// is still there. start() and stop() do the same, for the application's module lifetime.
void reset();
void start();
void stop();

// Enables this device for the TAK in use (auth/enable_device, no site). jobType is not used. The outcome reaches
// only onComplete: the answer's status (1 added, 2 already enabled, anything else refused), or -1.
void AuthDevice(Options options);
// The body that names the device: {"DeviceName": name}, valid JSON whatever the name holds.
std::string authDeviceBody(const std::string& deviceName);

}  // namespace comms

namespace comms {

// The upload of the queued jobs ("Send data"): every queued job file is posted, newest first within each kind,
// and loses its file and entry once the back office accepts it. Failed attempts are repeated within a failure
// budget that outlives the run. A press while a run is under way is ignored.
void SendStockData();
// The same; onEnd is called when the run ends, before its alert or note (a run that is ignored never calls it).
void SendStockData(std::function<void()> onEnd);
// The application was suspended or resumed; a resumption counts the attempt that was waiting as failed.
void onUploadSuspend();
void onUploadResume();
// Whether a run is under way, and the failure count it goes by.
bool uploadRunning();
int uploadFailures();
// Forgets the run and the failure count (a new application start, or a test); startUpload() and stopUpload() do the
// same, for the application's module lifetime.
void resetUpload();
void startUpload();
void stopUpload();

}  // namespace comms
