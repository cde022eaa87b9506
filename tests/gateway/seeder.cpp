#include "seeder.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "gateway/gateway.h"

namespace qvgate_test {
namespace fs = std::filesystem;

// The seeded names are Chinese: libtorrent must read the files under the names we wrote,
// whatever locale the test runs in.
[[maybe_unused]] const bool kUtf8FileNames = (qvgate::UseUtf8FileNames(), true);

struct Seeder::Impl {
  std::unique_ptr<lt::session> session;
  lt::torrent_handle handle;
  std::string hex;
};

std::string NoiseBytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Seeder::Seeder(const std::string& dir, const std::string& name, const std::vector<SeedFile>& files, int pieceSize)
    : impl_(std::make_unique<Impl>()) {
  fs::path root = fs::path(dir) / name;
  for (const SeedFile& file : files) {
    fs::path path = root / fs::u8path(file.path);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
  }
  // The file list comes from our own UTF-8 names, not from scanning the folder: the scan
  // converts names through the caller's locale and drops the non-ASCII ones under POSIX.
  lt::file_storage storage;
  for (const SeedFile& file : files)
    storage.add_file(name + "/" + file.path, static_cast<std::int64_t>(file.bytes.size()));
  // A hybrid (v1 + v2) torrent, as current clients make them: its files are padded to piece
  // boundaries, so the gateway sees pad files it must leave out.
  lt::create_torrent maker(storage, pieceSize);
  lt::set_piece_hashes(maker, fs::path(dir).string());
  std::vector<char> buffer;
  lt::bencode(std::back_inserter(buffer), maker.generate());
  auto info = std::make_shared<lt::torrent_info>(buffer, lt::from_span);

  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_int(lt::settings_pack::alert_mask, 0);
  impl_->session = std::make_unique<lt::session>(lt::session_params(std::move(pack)));

  lt::add_torrent_params params;
  params.ti = info;
  params.save_path = fs::path(dir).string();
  params.flags |= lt::torrent_flags::seed_mode;
  params.flags &= ~lt::torrent_flags::auto_managed;
  params.flags |= lt::torrent_flags::paused;
  impl_->handle = impl_->session->add_torrent(std::move(params));
  impl_->handle.resume();
  std::ostringstream hex;
  hex << info->info_hashes().v1;
  impl_->hex = hex.str();
  for (int i = 0; i < 100 && impl_->session->listen_port() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

Seeder::~Seeder() = default;
int Seeder::Port() const { return impl_->session->listen_port(); }
std::string Seeder::InfoHashHex() const { return impl_->hex; }
void Seeder::SetUploadLimit(int bytesPerSecond) { impl_->handle.set_upload_limit(bytesPerSecond); }

}  // namespace qvgate_test
