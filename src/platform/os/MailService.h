#pragma once
// The e-mail form: a recipient, a subject, a body and one attachment from the documents folder. The user edits
// and sends the mail in the mail program; the app never waits for, nor reads, the outcome.

#include <string>

namespace platform {

class Clock;
class Documents;

struct MailMessage {
    std::string recipient;
    std::string subject;
    std::string body;
    std::string attachment;  // a file name of the documents folder; empty for none
};

class MailService {
public:
    virtual ~MailService() = default;
    // Hands the message on. Returns where it went (for the log), or an empty text when it could not be handed on.
    virtual std::string compose(const MailMessage& message) = 0;
};

// On a desktop: xdg-email when it is on the search path, else a complete RFC 5322 message with the attachment
// as a MIME part, written into "outbox/" of the documents folder.
class DesktopMailService final : public MailService {
public:
    DesktopMailService(const Documents& documents, const Clock& clock, std::string searchPath);
    std::string compose(const MailMessage& message) override;

    // The message as it is written to the outbox, attachment content given.
    std::string formatMessage(const MailMessage& message, const std::string& attachmentContent) const;

private:
    std::string findProgram(const std::string& name) const;
    std::string writeToOutbox(const MailMessage& message);
    std::string spawnMailer(const std::string& program, const MailMessage& message);

    const Documents& m_documents;
    const Clock& m_clock;
    std::string m_searchPath;
    unsigned m_sequence = 0;
};

std::string base64Encode(const std::string& data, std::size_t lineLength = 76);

}  // namespace platform
