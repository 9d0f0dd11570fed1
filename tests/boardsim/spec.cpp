// Board specs (the --board syntax), names of codes, the board catalogue.
#include "internal.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace boardsim {

// The lowest byte comes first: 0x74536554 holds 54 65 53 74 from the bottom up and gives "TeSt".
// Bytes outside printable ASCII become '?', so such a code cannot be turned back by fourcc_code.
std::string fourcc_text(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

// The inverse of fourcc_text for printable codes; a text that is not four characters long gives 0.
// The cast through uint8_t keeps a character above 0x7F from being sign-extended over the higher
// bytes.
uint32_t fourcc_code(const std::string& text) {
  if (text.size() != 4) return 0;
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  return code;
}

// The switch has no default, so a compiler can warn when a new enumerator lacks a name. The return
// after it catches values outside the enumeration.
const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::Away: return "away";
    case Phase::Rom: return "rom";
    case Phase::Loader: return "loader";
    case Phase::Programming: return "programming";
  }
  return "?";
}

const char* entry_kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::Control: return "control";
    case EntryKind::BulkOut: return "bulk-out";
    case EntryKind::BulkIn: return "bulk-in";
    case EntryKind::Open: return "open";
    case EntryKind::Close: return "close";
    case EntryKind::Claim: return "claim";
    case EntryKind::Release: return "release";
    case EntryKind::Arrive: return "arrive";
    case EntryKind::Leave: return "leave";
    case EntryKind::Note: return "note";
  }
  return "?";
}

namespace {

struct KindName {
  FaultKind kind;
  const char* name;
};
// Read in both directions: parse_fault looks up the kind by name, fault_kind_name the name by
// kind. A new fault kind needs its row here, or specs cannot name it and it is shown as "?".
const KindName kFaultNames[] = {
    {FaultKind::Timeout, "timeout"},         {FaultKind::Pipe, "pipe"},
    {FaultKind::ZeroLength, "zero"},         {FaultKind::ShortControl, "short"},
    {FaultKind::Unplug, "unplug"},           {FaultKind::RefuseClaim, "claim"},
    {FaultKind::RefuseRelease, "release"},   {FaultKind::BadSignature, "bad-signature"},
    {FaultKind::BadStatus, "bad-status"},    {FaultKind::BadLength, "bad-length"},
    {FaultKind::BadCrc, "bad-crc"},          {FaultKind::DramInitFails, "dram"},
    {FaultKind::HugeLength, "huge-length"},  {FaultKind::ZeroCrc, "zero-crc"},
    {FaultKind::FlipRead, "flip-read"},
};

// Being noreturn, it lets functions such as parse_init_mode end in a call to it without a return
// value.
[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

// Reads a whole value or throws. Base 0 lets the prefix choose: 0x10 gives 16, and a leading 0
// means octal, so 010 gives 8.
uint64_t parse_number(const std::string& key, const std::string& value) {
  if (value.empty()) bad("empty value for " + key);
  size_t used = 0;
  unsigned long long n = 0;
  try {
    n = std::stoull(value, &used, 0);  // 0x.. hexadecimal, else decimal
  } catch (const std::exception&) {
    bad("not a number for " + key + ": " + value);
  }
  // stoull accepts trailing text: "12x" gives 12 with used == 2, and only the comparison with the
  // size of 3 rejects it.
  if (used != value.size()) bad("not a number for " + key + ": " + value);
  return n;
}

std::array<uint8_t, 6> parse_mac(const std::string& key, const std::string& value) {
  std::array<uint8_t, 6> mac{};
  unsigned b[6];
  char tail;
  // Exactly six conversions must succeed. "01:02:03" gives three, and anything after the sixth
  // byte fills tail and gives seven. Two hex digits at most per field keep each value within a
  // byte.
  if (std::sscanf(value.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &tail) != 6)
    bad("bad MAC address for " + key + ": " + value);
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
  return mac;
}

uint32_t parse_init_mode(const std::string& value) {
  // Compares the spelling, case included: "AuTo" matches and "Auto" does not.
  for (uint32_t code : {kInitModeNormal, kInitModeAuto, kInitModeStop, kInitModeTest})
    if (fourcc_text(code) == value) return code;
  bad("info must be NoRm, AuTo, TeSt or StOp: " + value);
}

// Parses NAME[:OPTION=VALUE]... For example "timeout:ep=in:skip=2" splits into "timeout", "ep=in"
// and "skip=2"; the first part picks the kind and the others set fields. Options left out keep the
// defaults of Fault.
Fault parse_fault(const std::string& value) {
  std::vector<std::string> parts;
  std::stringstream ss(value);
  std::string part;
  while (std::getline(ss, part, ':')) parts.push_back(part);
  // An empty value yields no parts at all, and parts[0] below needs one.
  if (parts.empty()) bad("empty fault");
  Fault fault;
  bool known = false;
  for (const KindName& k : kFaultNames)
    if (parts[0] == k.name) {
      fault.kind = k.kind;
      known = true;
    }
  if (!known) bad("unknown fault: " + parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    size_t eq = parts[i].find('=');
    if (eq == std::string::npos) bad("fault option without '=': " + parts[i]);
    std::string k = parts[i].substr(0, eq), v = parts[i].substr(eq + 1);
    if (k == "ep") {
      if (v == "any") fault.endpoint = Endpoint::Any;
      else if (v == "ctrl") fault.endpoint = Endpoint::Control;
      else if (v == "out") fault.endpoint = Endpoint::BulkOut;
      else if (v == "in") fault.endpoint = Endpoint::BulkIn;
      else bad("fault ep must be any, ctrl, out or in: " + v);
    } else if (k == "cmd") {
      fault.command = static_cast<int>(parse_number("cmd", v));
    } else if (k == "skip") {
      fault.skip = static_cast<unsigned>(parse_number("skip", v));
    } else if (k == "count") {
      fault.count = static_cast<unsigned>(parse_number("count", v));
    } else if (k == "bytes") {
      fault.bytes = static_cast<uint32_t>(parse_number("bytes", v));
    } else {
      bad("unknown fault option: " + k);
    }
  }
  return fault;
}

}  // namespace

const char* fault_kind_name(FaultKind kind) {
  for (const KindName& k : kFaultNames)
    if (k.kind == kind) return k.name;
  return "?";
}

// Reads comma-separated key=value items in whatever order they come. Keys not given keep the
// defaults of BoardSpec, and a repeated key replaces the earlier value, except that faults add up.
// Rules that involve several keys can only be checked after the loop.
BoardSpec parse_spec(const std::string& text) {
  BoardSpec spec;
  bool have_kind = false;
  // Starts as all zeros and is stored only if a MAC key was given. With eth1 alone, entry 1 holds
  // that address and the other five stay zero.
  std::array<std::array<uint8_t, 6>, 6> macs{};
  bool have_macs = false;
  std::stringstream ss(text);
  std::string item;
  static const char* const kMacKeys[6] = {"eth0", "eth1", "wifi0", "wifi1", "usb0", "usb1"};
  while (std::getline(ss, item, ',')) {
    // Lets doubled commas through, as in "kind=K7r,,mode=rom".
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) bad("expected key=value: " + item);
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "kind") {
      if (value.empty() || value.find('/') != std::string::npos) bad("bad kind: " + value);
      spec.kind = value;
      have_kind = true;
    } else if (key == "mode") {
      if (value == "rom") spec.mode = Mode::Rom;
      else if (value == "loader") spec.mode = Mode::Loader;
      else bad("mode must be rom or loader: " + value);
    } else if (key == "info") {
      spec.info = parse_init_mode(value);
    } else if (key == "tag") {
      spec.info_tag = static_cast<uint32_t>(parse_number(key, value));
    } else if (key == "serial") {
      if (value.size() > 31) bad("serial longer than 31 characters");
      spec.serial = value;
    } else if (key == "program-ms") {
      spec.program_ms = static_cast<unsigned>(parse_number(key, value));
    } else if (key == "reenum-ms") {
      spec.reenum_ms = static_cast<unsigned>(parse_number(key, value));
    } else if (key == "leave-ms") {
      spec.leave_ms = static_cast<unsigned>(parse_number(key, value));
    } else if (key == "plug-ms") {
      spec.plug_ms = static_cast<unsigned>(parse_number(key, value));
    } else if (key == "unplug-ms") {
      spec.unplug_ms = static_cast<unsigned>(parse_number(key, value));
    } else if (key == "replug-ms") {
      spec.replug_ms = static_cast<unsigned>(parse_number(key, value));
    } else if (key == "interface") {
      uint64_t n = parse_number(key, value);
      // The range is checked on the 64-bit number, before the cast: 256 would otherwise become
      // interface 0.
      if (n > 31) bad("interface must be 0..31");
      spec.interface_number = static_cast<uint8_t>(n);
    } else if (key == "validate") {
      if (value == "follow") spec.validation = Validation::FollowInitMode;
      else if (value == "always") spec.validation = Validation::AlwaysReturn;
      else if (value == "never") spec.validation = Validation::NeverReturn;
      else bad("validate must be follow, always or never: " + value);
    } else if (key == "refuse-open") {
      spec.refuse_open = parse_number(key, value) != 0;
    } else if (key == "vendor") {
      // Always hexadecimal, unlike the keys that use parse_number: 1234 and 0x1234 name the same
      // id.
      spec.vendor_id = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
    } else if (key == "product") {
      spec.product_id = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
    } else if (key == "id") {
      spec.board_id = static_cast<int>(parse_number(key, value));
    } else if (key == "dram-start") {
      spec.dram_start = static_cast<uint32_t>(parse_number(key, value));
    } else if (key == "dram-size") {
      spec.dram_size = static_cast<uint32_t>(parse_number(key, value));
    } else if (key == "ptb-version") {
      spec.ptb_version = static_cast<int>(parse_number(key, value));
    } else if (key == "bus") {
      uint64_t n = parse_number(key, value);
      if (n < 1 || n > 127) bad("bus must be 1..127");
      spec.bus = static_cast<int>(n);
    } else if (key == "fault") {
      // Each fault key appends one entry, so the list keeps the order of the spec.
      spec.faults.push_back(parse_fault(value));
    } else if (key == "dram-fail") {
      // A short form of fault=dram:count=0. The value 0 adds no fault.
      if (parse_number(key, value) != 0) {
        Fault f;
        f.kind = FaultKind::DramInitFails;
        f.count = 0;
        spec.faults.push_back(f);
      }
    } else {
      bool mac = false;
      // The position in kMacKeys is also the index in macs, so the two must keep the same order. A
      // key that matches none of the six names is unknown, as all other keys were tested before.
      for (int i = 0; i < 6; ++i)
        if (key == kMacKeys[i]) {
          macs[i] = parse_mac(key, value);
          have_macs = mac = true;
        }
      if (!mac) bad("unknown key: " + key);
    }
  }
  if (!have_kind) bad("a board spec needs kind=");
  // Zero counts as not given, so replug-ms=0 passes without unplug-ms. The order of the two keys
  // in the spec does not matter here.
  if (spec.replug_ms && !spec.unplug_ms) bad("replug-ms needs unplug-ms");
  if (have_macs) spec.macs = macs;
  return spec;
}

namespace detail {

const char* const kResultPartitions[15] = {"bst", "bld", "ptb", "spl", "pba", "pri", "sec", "bak",
                                           "rmd", "rom", "dsp", "lnx", "swp", "add", "adc"};

// Ids are sparse, 1 and then 10 to 16; others give "unknown" rather than an error.
const char* partition_name(uint32_t id) {
  switch (id) {
    case 1: return "mem";
    case 10: return "bst";
    case 11: return "bld";
    case 12: return "pri";
    case 13: return "rmd";
    case 14: return "rom";
    case 15: return "dsp";
    case 16: return "ptb";
  }
  return "unknown";
}

}  // namespace detail
}  // namespace boardsim
