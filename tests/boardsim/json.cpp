// JSON of transcripts and reports. Numbers that are addresses or words are
// written as "0x%08x" strings so that they read like the board's memory.
#include "internal.h"

#include <cstdio>

namespace boardsim {

namespace {

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The result already carries its quotes and must not go through quote(). The width is fixed: 26
// gives "0x0000001a".
std::string hexword(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "\"0x%08x\"", v);
  return b;
}

// Dumps bytes in memory order without a prefix or separators, so the bytes 78 56 34 12 read
// "78563412". With n zero, p is not read and the result is an empty JSON string.
std::string hexbytes(const uint8_t* p, size_t n) {
  std::string out = "\"";
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out + "\"";
}

std::string mac_text(const std::array<uint8_t, 6>& m) {
  char b[24];
  std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return quote(b);
}

// Names are paired with addresses by position, so the order of names must match the order of the
// array in the report.
std::string macs_json(const std::array<std::array<uint8_t, 6>, 6>& macs) {
  static const char* const names[6] = {"eth0", "eth1", "wifi0", "wifi1", "usb0", "usb1"};
  std::string out = "{";
  for (int i = 0; i < 6; ++i) {
    out += i ? ", " : "";
    out += std::string("\"") + names[i] + "\": " + mac_text(macs[i]);
  }
  return out + "}";
}

// Gives a bare JSON number rounded to three decimals: 12.3456 becomes 12.346.
std::string ms(double t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", t);
  return b;
}

}  // namespace

// Builds one object on a single line. Fields that do not apply to the entry's kind, and empty
// result or text strings, are left out instead of written as null, so a reader must test for them.
std::string to_json(const TranscriptEntry& e) {
  std::string out = "{\"t_ms\": " + ms(e.t_ms) + ", \"board\": " + std::to_string(e.board) +
                    ", \"bus\": " + std::to_string(e.bus) + ", \"address\": " + std::to_string(e.address) +
                    ", \"kind\": " + quote(entry_kind_name(e.kind));
  // The length of data comes from e.data and not from actual, so the dump can be shorter than the
  // transfer.
  if (e.kind == EntryKind::Control || e.kind == EntryKind::BulkOut || e.kind == EntryKind::BulkIn) {
    char ep[8];
    std::snprintf(ep, sizeof ep, "0x%02x", e.endpoint);
    out += ", \"endpoint\": " + quote(ep);
    if (e.kind == EntryKind::Control) out += ", \"setup\": " + hexbytes(e.setup.data(), 8);
    out += ", \"requested\": " + std::to_string(e.requested) + ", \"actual\": " + std::to_string(e.actual) +
           ", \"crc32\": " + hexword(e.crc32) + ", \"data\": " + hexbytes(e.data.data(), e.data.size());
  }
  // These two kinds carry the interface number in the first byte of setup.
  if (e.kind == EntryKind::Claim || e.kind == EntryKind::Release)
    out += ", \"interface\": " + std::to_string(e.setup[0]);
  if (!e.result.empty()) out += ", \"result\": " + quote(e.result);
  if (!e.text.empty()) out += ", \"text\": " + quote(e.text);
  return out + "}";
}

// Each key after the first brings its own leading comma, newline and indent, so no trailing comma
// can arise. A new key must follow the same pattern.
std::string to_json(const Report& r) {
  std::string out = "{\n  \"board\": " + std::to_string(r.board) + ",\n  \"kind\": " + quote(r.kind);
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04x/%04x", r.vendor_id, r.product_id);
  out += ",\n  \"product\": " + quote(ids) + ",\n  \"board_id\": " + std::to_string(r.board_id);
  out += ",\n  \"phase\": " + quote(phase_name(r.phase));
  out += ",\n  \"presences\": [";
  for (size_t i = 0; i < r.presences.size(); ++i) {
    const Presence& p = r.presences[i];
    out += i ? ", " : "";
    // Any mode other than Rom is written as "loader", so a further Mode value would need its own
    // case here.
    out += "{\"bus\": " + std::to_string(p.bus) + ", \"address\": " + std::to_string(p.address) +
           ", \"node\": " + quote(p.node) + ", \"mode\": " + quote(p.mode == Mode::Rom ? "rom" : "loader") +
           ", \"arrived_ms\": " + ms(p.arrived_ms) + ", \"left_ms\": " + ms(p.left_ms) + "}";
  }
  out += "]";
  out += ",\n  \"dram_ready\": " + std::string(r.dram_ready ? "true" : "false");
  out += ",\n  \"board_info\": ";
  // An absent record becomes null, which keeps it distinct from one whose words are zero. Both
  // branches must be std::string for the conditional to compile.
  out += r.board_info_present ? "{\"init_mode\": " + quote(fourcc_text(r.board_info_mode)) +
                                    ", \"tag\": " + hexword(r.board_info_tag) + "}"
                              : std::string("null");
  out += ",\n  \"fw_info\": ";
  out += r.fw_info_present
             ? "{\"memfwcmd\": " + hexword(r.memfwcmd) + ", \"memfwresult\": " + hexword(r.memfwresult) + "}"
             : std::string("null");
  out += ",\n  \"serial\": " + quote(r.serial) + ",\n  \"macs\": " + macs_json(r.macs);
  out += ",\n  \"jumps\": " + std::to_string(r.jumps) + ",\n  \"last_jump_address\": " + hexword(r.last_jump_address);
  out += ",\n  \"programs\": [";
  for (size_t i = 0; i < r.programs.size(); ++i) {
    const ProgramRecord& p = r.programs[i];
    out += i ? ",\n    " : "\n    ";
    // An init_mode of zero is written as null and is not passed to fourcc_text().
    out += "{\"load_address\": " + hexword(p.load_address) + ", \"size\": " + std::to_string(p.size) +
           ", \"crc32\": " + hexword(p.crc32) + ", \"started_ms\": " + ms(p.started_ms) +
           ", \"finished_ms\": " + ms(p.finished_ms) +
           ", \"result_written\": " + (p.result_written ? "true" : "false") +
           ", \"memfwresult\": " + hexword(p.memfwresult) +
           ", \"init_mode\": " + (p.init_mode ? quote(fourcc_text(p.init_mode)) : std::string("null")) +
           ", \"returned\": " + (p.returned ? "true" : "false") + ", \"parameters\": ";
    if (p.params.present) {
      out += "{\"memfwcmd\": " + hexword(p.params.memfwcmd) + ", \"cmd\": [";
      for (int c = 0; c < 8; ++c) out += (c ? ", " : "") + hexword(p.params.cmd[c]);
      char ver[16];
      std::snprintf(ver, sizeof ver, "%u.%u.%u", p.params.version[0], p.params.version[1], p.params.version[2]);
      out += "], \"serial\": " + quote(p.params.serial) + ", \"macs\": " + macs_json(p.params.macs) +
             ", \"version\": " + quote(ver) + "}";
    } else {
      out += "null";
    }
    // Closes the program's object for both outcomes of parameters, the nested object and null.
    out += "}";
  }
  // An empty list closes directly as []; otherwise the bracket goes on its own line below the last
  // program.
  out += r.programs.empty() ? "]" : "\n  ]";
  out += ",\n  \"protocol_errors\": [";
  for (size_t i = 0; i < r.protocol_errors.size(); ++i) out += (i ? ", " : "") + quote(r.protocol_errors[i]);
  out += "]";
  out += ",\n  \"open_intervals\": [";
  for (size_t i = 0; i < r.open_intervals.size(); ++i) {
    const OpenInterval& o = r.open_intervals[i];
    // The explicit std::string is needed because the separator and the literal are both plain
    // character pointers, which cannot be added.
    out += (i ? ", " : "") + std::string("{\"address\": ") + std::to_string(o.address) +
           ", \"opened_ms\": " + ms(o.opened_ms) + ", \"closed_ms\": " + ms(o.closed_ms) + "}";
  }
  out += "]\n}";
  return out;
}

}  // namespace boardsim
