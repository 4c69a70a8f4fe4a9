/*
 * Builds Standard MIDI File bytes in memory. A CMidiTrack collects (tick, order, bytes) events in
 * any order. Encode sorts them, writes delta times and closes the MTrk chunk with an end-of-track
 * event. WriteMidi puts a format 1 header in front and gives every track the same end tick.
 */
#include "tools/content/MidiWriter.h"

#include <algorithm>

namespace kv::content {

namespace {

// Seven bits go in each byte, most significant group first, with the high bit set on all but the
// last byte: 200 becomes 0x81 0x48, and 0 still gives one byte.
void PutVarLen(std::vector<uint8_t>* o, uint32_t v) {
  uint8_t buf[5];
  int n = 0;
  do {
    buf[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) o->push_back(uint8_t(buf[--n] | 0x80));
  o->push_back(buf[0]);
}

void PutBig(std::vector<uint8_t>* o, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) o->push_back(uint8_t(v >> (8 * i)));
}

uint8_t Low7(int v) {
  return uint8_t(std::clamp(v, 0, 127));
}

}  // namespace

void CMidiTrack::Add(uint32_t tick, int order, std::vector<uint8_t> bytes) {
  m_events.push_back({tick, order, std::move(bytes)});
}

void CMidiTrack::Name(uint32_t tick, const std::string& text) {
  std::vector<uint8_t> b = {0xFF, 0x03};
  PutVarLen(&b, uint32_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  Add(tick, 0, std::move(b));
}

void CMidiTrack::Tempo(uint32_t tick, uint32_t us) {
  std::vector<uint8_t> b = {0xFF, 0x51, 0x03};
  PutBig(&b, us, 3);
  Add(tick, 0, std::move(b));
}

void CMidiTrack::TimeSignature(uint32_t tick, int numerator, int denominator) {
  // This is the exponent of the smallest power of two at or above DENOMINATOR: 4 gives 2, and 6
  // rounds up to 3.
  uint8_t pow2 = 0;
  while ((1 << pow2) < denominator) ++pow2;
  Add(tick, 0, {0xFF, 0x58, 0x04, uint8_t(numerator), pow2, 24, 8});
}

void CMidiTrack::KeySignature(uint32_t tick, int sharps, bool minor) {
  Add(tick, 0, {0xFF, 0x59, 0x02, uint8_t(int8_t(sharps)), uint8_t(minor ? 1 : 0)});
}

void CMidiTrack::Program(uint32_t tick, int channel, int program) {
  Add(tick, 1, {uint8_t(0xC0 | (channel & 15)), Low7(program)});
}

void CMidiTrack::Control(uint32_t tick, int channel, int control, int value) {
  Add(tick, 1, {uint8_t(0xB0 | (channel & 15)), Low7(control), Low7(value)});
}

void CMidiTrack::Note(uint32_t tick, uint32_t length, int channel, int key, int velocity) {
  // Velocity stays at least 1 because a note-on with velocity 0 means note-off. Order 2 for offs
  // against 3 for ons releases a key before it is struck again at the same tick. A zero length
  // becomes 1 tick.
  Add(tick, 3, {uint8_t(0x90 | (channel & 15)), Low7(key), uint8_t(std::clamp(velocity, 1, 127))});
  // Note-off as a note-on of velocity 0 would do as well; the explicit form reads plainer.
  Add(tick + std::max<uint32_t>(length, 1), 2, {uint8_t(0x80 | (channel & 15)), Low7(key), 0});
}

std::vector<uint8_t> CMidiTrack::Encode(uint32_t end) const {
  std::vector<const SEvent*> order;
  for (const SEvent& e : m_events) order.push_back(&e);
  // A stable sort on pointers keeps events with the same tick and order in insertion order, and
  // leaves m_events untouched.
  std::stable_sort(order.begin(), order.end(), [](const SEvent* a, const SEvent* b) {
    return a->tick != b->tick ? a->tick < b->tick : a->order < b->order;
  });
  std::vector<uint8_t> body;
  uint32_t now = 0;
  for (const SEvent* e : order) {
    PutVarLen(&body, e->tick - now);
    now = e->tick;
    body.insert(body.end(), e->bytes.begin(), e->bytes.end());
  }
  // With events up to tick 480 and END 384, the delta is 0.
  PutVarLen(&body, std::max(end, now) - now);
  body.insert(body.end(), {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> o = {'M', 'T', 'r', 'k'};
  PutBig(&o, uint32_t(body.size()), 4);
  o.insert(o.end(), body.begin(), body.end());
  return o;
}

std::vector<uint8_t> WriteMidi(int division, const std::vector<CMidiTrack>& tracks, uint32_t end) {
  std::vector<uint8_t> o = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  PutBig(&o, uint32_t(tracks.size()), 2);
  PutBig(&o, uint32_t(division), 2);
  for (const CMidiTrack& t : tracks) {
    const std::vector<uint8_t> chunk = t.Encode(end);
    o.insert(o.end(), chunk.begin(), chunk.end());
  }
  return o;
}

}  // namespace kv::content
