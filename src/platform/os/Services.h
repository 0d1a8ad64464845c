#pragma once
// The services the device offers the app, installed once at start-up by whoever owns them (the application or a
// test). Modules reach them through services(); nothing here knows about the app.

namespace platform {

class Clock;
class EventLoop;
class Documents;
class CredentialStore;
class DeviceInfo;
class MailService;
class HttpClient;
struct BuildSettings;
class Input;
class SceneManager;
class Transitions;
class ActivityIndicator;
class TcpListener;
class ResourceFinder;
class AudioService;
namespace display {
class Stage;
}
namespace camera {
class CameraService;
}

struct Services {
    Clock* clock = nullptr;
    EventLoop* loop = nullptr;
    Documents* documents = nullptr;
    CredentialStore* credentials = nullptr;
    DeviceInfo* device = nullptr;
    MailService* mail = nullptr;
    HttpClient* http = nullptr;
    const BuildSettings* build = nullptr;
    display::Stage* stage = nullptr;
    Input* input = nullptr;
    SceneManager* scenes = nullptr;
    Transitions* transitions = nullptr;
    ActivityIndicator* activity = nullptr;
    camera::CameraService* camera = nullptr;    // the camera barcode scanner
    TcpListener* tcpListener = nullptr;         // the network scanner's port
    const ResourceFinder* resources = nullptr;  // where the app's images and programs are
    AudioService* audio = nullptr;              // the scan tones; none: silent
};

// The installed services; every pointer is set before the modules are brought up.
Services& services();
void installServices(const Services& s);

}  // namespace platform
