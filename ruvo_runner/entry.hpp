#pragma once
// Process start-up of ruvo-runner: what runs before the command line is looked at.

#include <optional>
#include <string>

namespace ruvo_runner {

// Where the TLS library looks for CA certificates by default, and where the
// bundled Mozilla CA list lives (absent when it is not installed).
struct CaDefaults {
  std::string default_file;
  std::string default_dir;
  std::optional<std::string> bundle_file;
};

// The defaults of this machine: OpenSSL's compiled-in locations and the CA list
// shipped with the runner's Python environment.
CaDefaults system_ca_defaults();

// Points SSL_CERT_FILE at the bundled CA list when no CA variable is set and the
// TLS library's default file and directory are missing or empty. Returns the
// path it set, if any.
std::optional<std::string> _ensure_ssl_ca_bundle(const CaDefaults& defaults);
std::optional<std::string> _ensure_ssl_ca_bundle();

// On SIGUSR1, writes the call stack of every thread to standard error and lets
// the process go on. Called once, at start-up.
void install_stack_dump_handler();

}  // namespace ruvo_runner
