// The usbfs side of an emulated board: the ioctls that libusb issues on a
// device node, answered on umockdev's worker thread.
//
// URBs are resolved through umockdev (the client's memory is copied over the
// preload's socket), completed by the board, and handed back on
// REAPURBNDELAY. The device node is a FIFO that holds one byte (so poll()
// reports it not writable) except while completed URBs wait to be reaped:
// libusb polls usbfs nodes for POLLOUT, so an idle open board costs no CPU.
#include "internal.h"

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <umockdev.h>

#ifndef USBDEVFS_GET_SPEED
#define USBDEVFS_GET_SPEED _IO('U', 31)  // newer kernels; absent from older headers
#endif

namespace boardsim {
namespace detail {

namespace {

// What the emulated usbfs offers: one URB per bulk transfer of any length,
// and completed URBs can still be reaped after a disconnect.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

UMockdevIoctlData* resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* child = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error) g_error_free(error);
  return child;  // a new reference (or null)
}

// What usbfs charges a URB against its memory budget besides its buffer
// (for a control URB the buffer holds the setup packet, which usbfs counts
// apart, to the same total): its own records (struct async and struct urb,
// rounded up), and a scatter-gather entry per 16 KiB of a bulk buffer that
// takes more than one (today's host controllers take any number).
constexpr uint64_t kUsbfsUrbRecords = 512;
constexpr uint64_t kUsbfsSgPiece = 16384;  // USB_SG_SIZE
constexpr uint64_t kUsbfsSgEntry = 32;     // struct scatterlist on 64-bit hosts

}  // namespace

uint64_t usbfs_charge(bool bulk, uint64_t length) {
  uint64_t amount = kUsbfsUrbRecords + length;
  const uint64_t pieces = (length + kUsbfsSgPiece - 1) / kUsbfsSgPiece;
  if (bulk && pieces > 1) amount += pieces * kUsbfsSgEntry;
  return amount;
}

bool BusState::charge_locked(Urb& urb) {
  const uint64_t amount =
      usbfs_charge(urb.type == USBDEVFS_URB_TYPE_BULK, static_cast<uint64_t>(urb.length));
  const uint64_t limit = static_cast<uint64_t>(options.usbfs_memory_mb) << 20;
  if (limit > 0 && usbfs_memory + usbfs_held + amount > limit) return false;
  usbfs_memory += amount;
  usbfs_memory_peak = std::max(usbfs_memory_peak, usbfs_memory);
  urb.charged = amount;
  return true;
}

void BusState::release_urb_locked(Urb& urb) {
  if (urb.buf_data) umockdev_ioctl_data_unref(urb.buf_data);
  if (urb.urb_data) umockdev_ioctl_data_unref(urb.urb_data);
  urb.buf_data = urb.urb_data = nullptr;
  urb.client = nullptr;
  usbfs_memory -= std::min(usbfs_memory, urb.charged);
  urb.charged = 0;
}

void BusState::update_ready_locked(Port& port) {
  bool ready = false;
  for (const auto& u : port.urbs)
    if (u->completed) {
      ready = true;
      break;
    }
  if (port.fifo_fd < 0 || ready == port.fifo_ready) return;
  if (ready) {
    char buf[4096];
    while (read(port.fifo_fd, buf, sizeof buf) > 0) {
    }
  } else {
    // One byte fills a one-page pipe (poll() reports it writable only while
    // a page slot is free); a pipe of the default size is filled whole.
    static const char zeros[4096] = {};
    if (port.pipe_one_page) {
      if (write(port.fifo_fd, zeros, 1) != 1) return;
    } else {
      while (write(port.fifo_fd, zeros, sizeof zeros) > 0) {
      }
    }
  }
  port.fifo_ready = ready;
}

void BusState::complete_urb_locked(Port& port, Urb& urb, int status, int actual) {
  if (urb.completed) return;
  urb.completed = true;
  urb.status = status;
  urb.actual = actual;
  urb.serial = ++port.completions;
  if (urb.urb_data) {
    auto* u = reinterpret_cast<usbdevfs_urb*>(urb.urb_data->data);
    u->status = status;
    u->actual_length = actual;
  }
  const bool device_to_host = urb.type == USBDEVFS_URB_TYPE_CONTROL
                                  ? (urb.buffer && (urb.buffer[0] & 0x80))
                                  : (urb.endpoint & 0x80);
  if (urb.access == Urb::Access::Remote && device_to_host && actual > 0) {
    const size_t skip = urb.type == USBDEVFS_URB_TYPE_CONTROL ? 8 : 0;
    iovec local{urb.own.data() + skip, static_cast<size_t>(actual)};
    iovec remote{reinterpret_cast<void*>(urb.client_buffer + skip), static_cast<size_t>(actual)};
    if (process_vm_writev(urb.pid, &local, 1, &remote, 1, 0) != actual) urb.status = status = -EFAULT;
  }
  const char* result = "ok";
  if (status == -ENOENT || status == -ECONNRESET) result = "timeout";
  else if (status == -EPIPE) result = "stall";
  else if (status == -ESHUTDOWN || status == -ENODEV) result = "nodev";
  else if (status == -EOVERFLOW) result = "overflow";
  else if (status != 0) result = "error";
  if (port.board) record_urb_locked(*port.board, port, urb, result);
  update_ready_locked(port);
  cv.notify_all();
}

void BusState::record_urb_locked(BoardState& board, Port& port, Urb& urb, const char* result) {
  if (urb.recorded) return;
  urb.recorded = true;
  TranscriptEntry e;
  e.t_ms = now_ms();
  e.board = board.number;
  e.bus = port.bus;
  e.address = port.address;
  e.endpoint = urb.endpoint;
  e.result = result;
  e.text = urb.note;
  e.actual = urb.actual;
  const uint8_t* bytes = urb.buffer;
  if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
    e.kind = EntryKind::Control;
    if (urb.buffer && urb.length >= 8) std::memcpy(e.setup.data(), urb.buffer, 8);
    e.requested = e.setup[6] | (e.setup[7] << 8);
    bytes = urb.buffer ? urb.buffer + 8 : nullptr;
  } else {
    e.kind = (urb.endpoint & 0x80) ? EntryKind::BulkIn : EntryKind::BulkOut;
    e.requested = urb.length;
  }
  if (urb.out_snapshot) {
    e.data = urb.head;
    e.crc32 = urb.out_crc;
    if (static_cast<int>(urb.head.size()) > urb.actual) e.data.resize(std::max(urb.actual, 0));
  } else if (bytes && urb.actual > 0) {
    size_t keep = std::min<size_t>(urb.actual, 8192);
    e.data.assign(bytes, bytes + keep);
    e.crc32 = crc32_of(bytes, urb.actual);
  }
  board.transcript.push_back(std::move(e));
}

uint32_t BusState::snapshot_out(Urb& urb, const uint8_t* data, size_t moved) {
  urb.out_snapshot = true;
  urb.head.assign(data, data + std::min<size_t>(moved, 8192));
  urb.out_crc = crc32_of(data, moved);
  return urb.out_crc;
}

namespace {

// Processes below the given ones, from /proc.
std::vector<int> descendants(const std::vector<int>& roots) {
  std::map<int, int> parent;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      char path[64], buf[512];
      std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
      FILE* f = std::fopen(path, "r");
      if (!f) continue;
      size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      buf[n] = 0;
      const char* close = std::strrchr(buf, ')');  // the name may hold blanks
      int ppid = 0;
      if (close && std::sscanf(close + 1, " %*c %d", &ppid) == 1) parent[pid] = ppid;
    }
    closedir(proc);
  }
  std::vector<int> out;
  for (const auto& [pid, ppid] : parent) {
    int up = ppid;
    for (int depth = 0; depth < 64 && up > 1; ++depth) {
      if (std::find(roots.begin(), roots.end(), up) != roots.end()) {
        out.push_back(pid);
        break;
      }
      auto it = parent.find(up);
      up = it == parent.end() ? 0 : it->second;
    }
  }
  return out;
}

}  // namespace

int BusState::client_process(UMockdevIoctlClient* client, UMockdevIoctlData* urb_data) {
  auto known = client_pid.find(client);
  if (known != client_pid.end()) return known->second;
  // The client is the process whose memory holds, at the URB's address, the
  // very URB that umockdev copied for us.
  auto holds_urb = [&](int pid) {
    usbdevfs_urb copy;
    iovec local{&copy, sizeof copy};
    iovec remote{reinterpret_cast<void*>(urb_data->client_addr), sizeof copy};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof copy) &&
           std::memcmp(&copy, urb_data->data, sizeof copy) == 0;
  };
  int found = -1;
  std::vector<int> candidates = {static_cast<int>(getpid())};
  candidates.insert(candidates.end(), trusted_pids.begin(), trusted_pids.end());
  for (int pid : candidates)
    if (holds_urb(pid)) {
      found = pid;
      break;
    }
  // Descendants of trusted processes are trusted too (a PROGRAM started
  // through a shell, say).
  if (found < 0 && !trusted_pids.empty())
    for (int pid : descendants(trusted_pids))
      if (holds_urb(pid)) {
        found = pid;
        break;
      }
  client_pid[client] = found;
  return found;
}

void BusState::fail_port_locked(Port& port) {
  port.gone = true;
  for (auto& u : port.urbs)
    if (!u->completed) complete_urb_locked(port, *u, -ESHUTDOWN, u->actual);
  // Readiness stays as the completed URBs ask; the reap that finds none answers ENODEV.
  update_ready_locked(port);
}

void BusState::client_connected(Port& port, UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(m);
  Port::ClientState state;
  state.connected_ms = now_ms();
  port.clients[client] = state;
}

void BusState::activate_client_locked(Port& port, UMockdevIoctlClient* client) {
  auto it = port.clients.find(client);
  BoardState* board = port.board;
  if (it == port.clients.end() || it->second.active || !board) return;
  it->second.active = true;
  it->second.interval = board->intervals.size();
  board->intervals.push_back({port.bus, port.address, it->second.connected_ms, -1});
  board->counters.opens++;
  board->counters.open_handles++;
  TranscriptEntry e;
  e.t_ms = it->second.connected_ms;
  e.board = board->number;
  e.bus = port.bus;
  e.address = port.address;
  e.kind = EntryKind::Open;
  board->transcript.push_back(e);
  cv.notify_all();
}

void BusState::client_closed(Port& port, UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(m);
  auto it = port.clients.find(client);
  if (it == port.clients.end()) return;
  BoardState* board = port.board;
  // The URBs of a closed handle go with it.
  for (auto u = port.urbs.begin(); u != port.urbs.end();) {
    if ((*u)->client == client) {
      if (!(*u)->completed && board) record_urb_locked(*board, port, **u, "closed");
      release_urb_locked(**u);
      u = port.urbs.erase(u);
    } else {
      ++u;
    }
  }
  update_ready_locked(port);
  if (board && it->second.active) {
    board->intervals[it->second.interval].closed_ms = now_ms();
    if (board->counters.open_handles > 0) board->counters.open_handles--;
    TranscriptEntry e;
    e.t_ms = now_ms();
    e.board = board->number;
    e.bus = port.bus;
    e.address = port.address;
    e.kind = EntryKind::Close;
    board->transcript.push_back(e);
  }
  port.clients.erase(it);
  client_pid.erase(client);
  if (port.gone && port.clients.empty() && port.fifo_fd >= 0) {
    close(port.fifo_fd);
    port.fifo_fd = -1;
  }
  cv.notify_all();
}

bool BusState::handle_ioctl(Port& port, UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(m);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  BoardState* board = port.board;
  activate_client_locked(port, client);

  auto event = [&](EntryKind kind, unsigned interface, const char* result) {
    if (!board) return;
    TranscriptEntry e;
    e.t_ms = now_ms();
    e.board = board->number;
    e.bus = port.bus;
    e.address = port.address;
    e.kind = kind;
    e.setup[0] = static_cast<uint8_t>(interface);
    e.result = result;
    board->transcript.push_back(e);
    cv.notify_all();
  };

  if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
    Urb* best = nullptr;
    for (auto& u : port.urbs)
      if (u->client == client && u->completed && (!best || u->serial < best->serial))
        best = u.get();
    if (!best) {
      umockdev_ioctl_client_complete(client, -1, port.gone ? ENODEV : EAGAIN);
      return true;
    }
    UMockdevIoctlData* ptr = resolve(arg, 0, sizeof(void*));
    if (!ptr) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return true;
    }
    umockdev_ioctl_data_set_ptr(ptr, 0, best->urb_data);
    umockdev_ioctl_client_complete(client, 0, 0);
    umockdev_ioctl_data_unref(ptr);
    for (auto u = port.urbs.begin(); u != port.urbs.end(); ++u)
      if (u->get() == best) {
        release_urb_locked(**u);
        port.urbs.erase(u);
        break;
      }
    update_ready_locked(port);
    return true;
  }

  if (port.gone || !board) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* d = resolve(arg, 0, sizeof(uint32_t));
      if (d) {
        *reinterpret_cast<uint32_t*>(d->data) = kCapabilities;
        umockdev_ioctl_client_complete(client, 0, 0);
        umockdev_ioctl_data_unref(d);
      } else {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
      }
      return true;
    }
    case USBDEVFS_GET_SPEED:
      umockdev_ioctl_client_complete(client, 3 /* USB_SPEED_HIGH */, 0);
      return true;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:  // driver (dis)connection: no kernel driver is bound
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return true;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
      const bool claim = request == USBDEVFS_CLAIMINTERFACE;
      UMockdevIoctlData* d = resolve(arg, 0, sizeof(unsigned));
      unsigned interface = d ? *reinterpret_cast<unsigned*>(d->data) : 0xFFFF;
      if (d) umockdev_ioctl_data_unref(d);
      int err = 0;
      if (interface != board->spec.interface_number) {
        err = claim ? ENOENT : EINVAL;  // the board has no such interface
      } else if (match_fault(*board, [&](const Fault& f) {
                   return f.kind == (claim ? FaultKind::RefuseClaim : FaultKind::RefuseRelease);
                 })) {
        err = claim ? EBUSY : EIO;
      }
      event(claim ? EntryKind::Claim : EntryKind::Release, interface, err ? "refused" : "ok");
      umockdev_ioctl_client_complete(client, err ? -1 : 0, err);
      return true;
    }
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_DISCARDURB: {
      const unsigned long target = *reinterpret_cast<unsigned long*>(arg->data);
      for (auto& u : port.urbs)
        if (u->client == client && u->client_addr == target && !u->completed) {
          if (!u->note.empty()) u->note += "; ";
          u->note += "cancelled by the host";
          complete_urb_locked(port, *u, -ENOENT, u->actual);
          umockdev_ioctl_client_complete(client, 0, 0);
          return true;
        }
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return true;
    }
    case USBDEVFS_SUBMITURB:
      break;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return true;
  }

  // SUBMITURB
  UMockdevIoctlData* urb_data = resolve(arg, 0, sizeof(usbdevfs_urb));
  if (!urb_data) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
  }
  auto* u = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
  const bool control = u->type == USBDEVFS_URB_TYPE_CONTROL;
  const bool bulk = u->type == USBDEVFS_URB_TYPE_BULK;
  if ((!control && !bulk) || (control && (u->endpoint & 0x7F) != 0) ||
      (bulk && u->endpoint != kEndpointOut && u->endpoint != kEndpointIn) ||
      (control && u->buffer_length < 8) || u->buffer_length < 0) {
    umockdev_ioctl_data_unref(urb_data);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return true;
  }
  auto urb = std::make_unique<Urb>();
  urb->client = client;  // identity only: the client is alive while it has URBs
  urb->urb_data = urb_data;
  urb->client_addr = urb_data->client_addr;
  urb->type = u->type;
  urb->endpoint = control ? 0 : u->endpoint;
  urb->length = u->buffer_length;
  urb->client_buffer = reinterpret_cast<unsigned long>(u->buffer);
  // usbfs takes a URB's memory from its budget before anything else.
  if (!charge_locked(*urb)) {
    release_urb_locked(*urb);
    umockdev_ioctl_client_complete(client, -1, ENOMEM);
    return true;
  }
  const size_t length = static_cast<size_t>(u->buffer_length);
  const int pid = length > 0 ? client_process(client, urb_data) : -1;
  // Bulk OUT data is copied at submit, as usbfs does, also from this
  // process: a page that cannot be read (a mapped file cut short) fails the
  // submit with EFAULT instead of stopping the process.
  const bool bulk_out = bulk && u->endpoint == kEndpointOut;
  bool ok = true;
  if (length == 0) {
    // nothing to reach
  } else if (pid == static_cast<int>(getpid()) && !bulk_out) {
    urb->access = Urb::Access::Local;
    urb->buffer = reinterpret_cast<uint8_t*>(urb->client_buffer);
  } else if (pid > 0) {
    urb->access = Urb::Access::Remote;
    urb->pid = pid;
    uint8_t* into;
    if (bulk_out) {
      into = scratch.get(length);
    } else {
      urb->own.resize(length);
      into = urb->own.data();
    }
    // Bulk IN buffers need not be read; a control buffer starts with its setup packet.
    if (bulk && !bulk_out) {
      // nothing to read
    } else {
      iovec local{into, length};
      iovec remote{reinterpret_cast<void*>(urb->client_buffer), length};
      ok = process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
    }
    urb->buffer = into;
  } else {
    urb->buf_data = resolve(urb_data, offsetof(usbdevfs_urb, buffer), length);
    ok = urb->buf_data != nullptr;
    if (ok) urb->buffer = urb->buf_data->data;
  }
  if (!ok) {
    release_urb_locked(*urb);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
  }
  u->status = 0;
  u->actual_length = 0;
  Urb& ref = *urb;
  port.urbs.push_back(std::move(urb));
  umockdev_ioctl_client_complete(client, 0, 0);
  if (control) {
    on_control(*board, port, ref);
  } else if (ref.endpoint == kEndpointOut) {
    on_bulk_out(*board, port, ref);
    if (ref.access == Urb::Access::Remote) ref.buffer = nullptr;  // the scratch is shared
  } else {
    on_bulk_in(*board, port, ref);
  }
  return true;
}

}  // namespace detail
}  // namespace boardsim
