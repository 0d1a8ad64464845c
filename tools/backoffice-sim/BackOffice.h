#pragma once
// The simulated back office: its reference documents, enabled devices, faults and request records.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "Options.h"
#include "httplibSystem.h"

namespace sim {

class BackOffice {
public:
    using Json = nlohmann::ordered_json;

    explicit BackOffice(Options options);

    // Reads every reference document; false with a reason when one is missing or not a JSON object.
    bool loadData(std::string& error);

    void setFault(const FaultRule& rule);
    void clearFaults();

    // Routes every request of the server here.
    void handle(const httplib::Request& req, httplib::Response& res);

    // Cuts short any delay under way, so that the server can stop.
    void stop();

    struct Endpoint;

private:
    struct Answer {
        int http = 200;
        Json body;
        // Set for bodies that are sent as they are, not as JSON.
        std::optional<std::string> raw;
        std::string contentType = "application/json";
        bool drop = false;
        int dripMs = 0;             // sent one byte at a time, with this pause after each
        long long hugeBytes = 0;    // a refusal of this many bytes, made up as it is sent
        long long stallAt = -1;     // only this many bytes of the answer are sent, its whole size announced
        bool closeAtStall = false;  // and then the connection is closed, not left open
    };

    const Endpoint* findEndpoint(const std::string& path) const;
    std::optional<Fault> takeFault(const std::string& endpoint);
    std::optional<std::string> credentialProblem(const httplib::Request& req) const;
    Answer answerFor(const Endpoint& ep, const httplib::Request& req);
    // The answer's text made once and kept (--from-memory): keyed by the document and the requested fields.
    std::shared_ptr<const std::string> preparedAnswer(const Endpoint& ep, const httplib::Request& req);
    Answer findStock(const httplib::Request& req) const;
    Answer enableDevice(const httplib::Request& req);
    void handleControl(const httplib::Request& req, httplib::Response& res);
    void record(const std::string& endpoint, const httplib::Request& req, const std::string& credentials,
                const Answer& answer, const std::optional<Fault>& fault);
    std::string withhold(std::string text) const;
    void waitMs(int ms);
    bool stopping();

    Options m_options;
    std::map<std::string, Json> m_documents;
    std::map<std::string, std::shared_ptr<const std::string>> m_prepared;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<std::string, Fault> m_faults;
    std::set<std::string> m_devices;
    unsigned long m_recordCount = 0;
};

}  // namespace sim
