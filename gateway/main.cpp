// qvgate: serves the magnet plug-in's file list, resolution and transfers from a BitTorrent
// session. Usage: qvgate [-c config-file]
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "gateway/gateway.h"

int main(int argc, char** argv) {
  qvgate::Settings settings;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "-c" || arg == "--config") && i + 1 < argc) {
      std::string error;
      if (!qvgate::LoadSettingsFile(argv[++i], settings, error)) {
        std::fprintf(stderr, "qvgate: %s\n", error.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: qvgate [-c config-file]\n");
      return arg == "-h" || arg == "--help" ? 0 : 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // INT and TERM are taken by sigwait below; blocked before any thread starts so none
  // of them is picked for the signal.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  qvgate::Gateway gateway(settings);
  std::string error;
  if (!gateway.Start(error)) {
    std::fprintf(stderr, "qvgate: %s\n", error.c_str());
    return 1;
  }
  // Tells a parent (tests, scripts) which port was bound when listen_port is 0.
  std::printf("qvgate listening on %s:%d\n", settings.listenAddress.c_str(), gateway.Port());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  gateway.Stop();
  return 0;
}
