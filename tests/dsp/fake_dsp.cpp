/*
 * Plays the remote side of the FastRPC calls inside the test process. A call enters through one of
 * the extern "C" functions and goes to the single FakeDsp. There invoke checks its shape against a
 * layout table, decodes the primary input block into named fields, records it, applies an injected
 * fault and passes it to answer, which sends frame methods on to runFrameMethod and the CPU code.
 * One mutex guards handles, contexts, faults and records: the public methods that touch them take
 * it, and the private helpers rely on it being held. A handle must be open before invoke, and a
 * context before a frame call names it.
 */
#include "fake_dsp.h"

#include <chrono>

#include "brightening/cpu_final.h"

namespace zr::test {
namespace {

using platform::remoteScalarsInputs;
using platform::remoteScalarsMethod;
using platform::remoteScalarsOutputs;

// A field of a primary input block; "context" is a u64, every other field a u32.
struct Field {
  // FrameCall and runFrameMethod find fields by this text, adding " length" or " stride" to a
  // plane or table name. A field renamed here but not in kPlanes or kTables would silently drop
  // out of their checks.
  const char* name;
  uint32_t offset;
  int buffer = -1;  // the descriptor whose length the field gives
};

// What the DSP side expects of one method, written from its interface
// description: buffer counts, primary block sizes and field offsets.
struct Layout {
  // Buffers are numbered inputs first, then outputs, and each group starts with its primary block,
  // which the counts include. Method 3 has 11 inputs, so 0 is the primary input, 1 to 10 the other
  // inputs, 11 the primary output, and 12 and 13 the output planes.
  uint32_t inputs;
  uint32_t outputs;
  uint32_t primaryIn;   // bytes; 0 when the method takes no buffers
  uint32_t primaryOut;  // bytes; 0 when it has no output
  std::vector<Field> fields;
  int padding = -1;  // offset of 4 bytes that belong to no field
};

// Lengths, dimensions and strides of the inputs up to the tone map: shared by
// methods 3 and 5.
std::vector<Field> toneInputs() {
  // These twelve u32 fields fill bytes 0 to 47, so what a method appends starts at offset 48. The
  // next buffer, 8, is a further input in method 3 but the primary output in method 5.
  return {{"inputY length", 0, 1},
          {"inputUV length", 4, 2},
          {"width", 8},
          {"height", 12},
          {"inputY stride", 16},
          {"inputUV stride", 20},
          {"toneCurveTable length", 24, 3},
          {"logCurveTable length", 28, 4},
          {"chromaGainTable length", 32, 5},
          {"toneRampTable length", 36, 6},
          {"tone map length", 40, 7},
          {"tone map stride", 44}};
}

std::vector<Field> concat(std::vector<Field> a, const std::vector<Field>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Layout* layoutOf(FakeDsp::Interface iface, uint32_t method) {
  // A context sits at an offset divisible by 8. In method 3 the flag ends at 92, so 4 bytes of
  // padding precede the context at 96 and the block has 104 bytes; method 4 has no flag, so its
  // context follows directly at 64.
  static const std::map<std::pair<FakeDsp::Interface, uint32_t>, Layout> layouts = {
      {{FakeDsp::kDspCv, 1}, {0, 0, 0, 0, {}}},
      {{FakeDsp::kDspCv, 2}, {2, 0, 4, 0, {{"count", 0}}}},
      {{FakeDsp::kBrivoHexagon, 0}, {1, 1, 8, 8, {{"width", 0}, {"height", 4}}}},
      {{FakeDsp::kBrivoHexagon, 1}, {1, 0, 8, 0, {{"context", 0}}}},
      {{FakeDsp::kBrivoHexagon, 2}, {0, 0, 0, 0, {}}},
      {{FakeDsp::kBrivoHexagon, 3},
       {11, 3, 104, 4,
        concat(toneInputs(), {{"secondY length", 48, 8},
                              {"secondUV length", 52, 9},
                              {"secondY stride", 56},
                              {"secondUV stride", 60},
                              {"blend weights length", 64, 10},
                              {"blend weights stride", 68},
                              {"outputY length", 72, 12},
                              {"outputUV length", 76, 13},
                              {"outputY stride", 80},
                              {"outputUV stride", 84},
                              {"flag", 88},
                              {"context", 96}}),
        92}},
      {{FakeDsp::kBrivoHexagon, 4},
       {6,
        3,
        72,
        4,
        {{"inputY length", 0, 1},
         {"inputUV length", 4, 2},
         {"width", 8},
         {"height", 12},
         {"inputY stride", 16},
         {"inputUV stride", 20},
         {"secondY length", 24, 3},
         {"secondUV length", 28, 4},
         {"secondY stride", 32},
         {"secondUV stride", 36},
         {"blend weights length", 40, 5},
         {"blend weights stride", 44},
         {"outputY length", 48, 7},
         {"outputUV length", 52, 8},
         {"outputY stride", 56},
         {"outputUV stride", 60},
         {"context", 64}}}},
      {{FakeDsp::kBrivoHexagon, 5},
       {8, 3, 80, 4,
        concat(toneInputs(), {{"outputY length", 48, 9},
                              {"outputUV length", 52, 10},
                              {"outputY stride", 56},
                              {"outputUV stride", 60},
                              {"flag", 64},
                              {"context", 72}}),
        68}},
  };
  const auto it = layouts.find({iface, method});
  return it == layouts.end() ? nullptr : &it->second;
}

// Works byte by byte, so neither the alignment of p nor the host's byte order matters. The bytes
// 10 27 00 00 (hex) give 0x2710, or 10000. Each byte is widened before the shift, which reaches 56
// for a context and would be undefined on a 32-bit int.
uint64_t loadLittleEndian(const void* p, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{bytes[i]} << (8 * i);
  return v;
}

void storeLittleEndian(void* p, uint64_t v, size_t n) {
  auto* bytes = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The planes a frame method may take, with the row count and row bytes its
// length and stride must cover.
enum class Rows { kLuma, kChroma, kMap };
struct Plane {
  const char* name;
  Rows rows;
};
constexpr Plane kPlanes[] = {{"inputY", Rows::kLuma},     {"inputUV", Rows::kChroma},
                             {"tone map", Rows::kMap},    {"secondY", Rows::kLuma},
                             {"secondUV", Rows::kChroma}, {"blend weights", Rows::kMap},
                             {"outputY", Rows::kLuma},    {"outputUV", Rows::kChroma}};
constexpr const char* kTables[] = {"toneCurveTable", "logCurveTable", "chromaGainTable",
                                   "toneRampTable"};

// The fields and buffers of one frame call, by name.
class FrameCall {
 public:
  // Keeps references to the call and the layout and the caller's buffer pointer, so the object
  // must not outlive the invoke it serves.
  FrameCall(const FakeDsp::Call& call, const Layout& layout, remote_buf* buffers)
      : call(call), layout(layout), buffers(buffers) {}

  bool has(const std::string& name) const { return call.fields.count(name) != 0; }
  // Throws std::out_of_range when the method has no such field, so an optional one such as "flag"
  // needs has() first. The cast loses nothing for fields other than "context", which were read
  // from 4 bytes.
  uint32_t u32(const std::string& name) const {
    return static_cast<uint32_t>(call.fields.at(name));
  }
  uint8_t* data(const std::string& name) const {
    // The length field is the one that carries the buffer index, so the search goes through it:
    // "secondY length" leads to buffer 8 in method 3 and to buffer 3 in method 4.
    for (const Field& f : layout.fields)
      if (name + " length" == f.name) return static_cast<uint8_t*>(buffers[f.buffer].ptr);
    return nullptr;
  }
  void* primaryOutput() const { return buffers[layout.inputs].ptr; }

 private:
  const FakeDsp::Call& call;
  const Layout& layout;
  remote_buf* buffers;
};

// The transport maps each buffer over its whole length: read every byte, so a
// length that reaches past the caller's buffer shows under AddressSanitizer.
void touchEveryByte(const remote_buf* buffers, uint32_t count) {
  // Without volatile the compiler could drop the reads, as their result is not used, and
  // AddressSanitizer would have nothing to check.
  volatile uint8_t sink = 0;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = 0; j < buffers[i].length; ++j)
      sink = sink ^ static_cast<const uint8_t*>(buffers[i].ptr)[j];
}

}  // namespace

FakeDsp& FakeDsp::get() {
  static FakeDsp* instance = new FakeDsp;  // never destroyed: the client may call during exit
  return *instance;
}

void FakeDsp::reset() {
  std::lock_guard<std::mutex> lock(mutex);
  openFaults.clear();
  callFaults.clear();
  probeAnswer = 0;
  openHold = 0;
  opensInFlight = 0;
  violationList.clear();
  callList.clear();
  openCounts.clear();
  opened.clear();
  closed.clear();
  lastAttributes.clear();
}

void FakeDsp::failOpens(const std::string& name, int times) {
  std::lock_guard<std::mutex> lock(mutex);
  openFaults[name] = times;
}

// Replaces the number of coming calls to fail rather than adding to it. A call that breaks the
// layout fails by itself and does not use one up.
void FakeDsp::failCalls(Interface iface, uint32_t method, int times) {
  std::lock_guard<std::mutex> lock(mutex);
  callFaults[{iface, method}] = times;
}

void FakeDsp::setProbeAnswer(int value) {
  std::lock_guard<std::mutex> lock(mutex);
  probeAnswer = value;
}

void FakeDsp::holdOpens(int count) {
  std::lock_guard<std::mutex> lock(mutex);
  openHold = count;
  opensInFlight = 0;
}

std::vector<std::string> FakeDsp::violations() const {
  std::lock_guard<std::mutex> lock(mutex);
  return violationList;
}

std::vector<FakeDsp::Call> FakeDsp::calls() const {
  std::lock_guard<std::mutex> lock(mutex);
  return callList;
}

int FakeDsp::opens(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = openCounts.find(name);
  return it == openCounts.end() ? 0 : it->second;
}

std::vector<remote_handle> FakeDsp::openedHandles() const {
  std::lock_guard<std::mutex> lock(mutex);
  return opened;
}

std::vector<remote_handle> FakeDsp::closedHandles() const {
  std::lock_guard<std::mutex> lock(mutex);
  return closed;
}

std::vector<DspCvAttribute> FakeDsp::attributes() const {
  std::lock_guard<std::mutex> lock(mutex);
  return lastAttributes;
}

int FakeDsp::liveContexts() const {
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int>(contexts.size());
}

// Judges by the handle counter, which moves only when an open succeeds and which reset leaves
// alone; the list of opened handles is cleared by a reset.
bool FakeDsp::anyHandleOpened() const {
  std::lock_guard<std::mutex> lock(mutex);
  return nextHandle != kFirstHandle;
}

// The caller must already hold the mutex. A std::mutex is not recursive, so locking it again here
// would be undefined behaviour.
void FakeDsp::violation(const std::string& what) { violationList.push_back(what); }

bool FakeDsp::injectedFailure(Interface iface, uint32_t method) {
  const auto it = callFaults.find({iface, method});
  if (it == callFaults.end() || it->second == 0) return false;
  --it->second;
  return true;
}

int FakeDsp::open(const char* name, remote_handle* handle) {
  std::unique_lock<std::mutex> lock(mutex);
  const std::string n = name ? name : "";
  // Counted before the fault and name checks, so opens() includes failed attempts.
  ++openCounts[n];
  if (openHold > 0) {
    ++opensInFlight;
    openArrived.notify_all();
    // The wait releases the mutex, which lets the next open in to raise the count and wake the
    // others. With a hold of 2 the first open sleeps until the second arrives; after ten seconds
    // it goes on regardless, so a missing partner cannot hang the test. The count is not lowered
    // afterwards, so later opens pass straight through.
    openArrived.wait_for(lock, std::chrono::seconds(10), [&] { return opensInFlight >= openHold; });
  }
  auto& faults = openFaults[n];
  if (faults > 0) {
    --faults;
    return kFailure;
  }
  if (n != "dspCV" && n != "brivo_hexagon") return kFailure;
  // Numbers rise and are not reused, so a stale handle is not mistaken for a newer one.
  const remote_handle h = nextHandle++;
  handles[h] = n == "dspCV" ? kDspCv : kBrivoHexagon;
  opened.push_back(h);
  *handle = h;
  return 0;
}

int FakeDsp::close(remote_handle handle) {
  std::lock_guard<std::mutex> lock(mutex);
  // erase returns 0 for a handle that was never opened or is already closed, which exposes a
  // double close. The closed list therefore holds just the handles that were really released.
  if (handles.erase(handle) == 0) {
    violation("close of a handle that is not open");
    return kFailure;
  }
  closed.push_back(handle);
  return 0;
}

int FakeDsp::invoke(remote_handle handle, uint32_t scalars, remote_buf* buffers) {
  // Held until the answer is complete, frame computation included, so calls run one at a time and
  // two frames never use one context's scratch at once.
  std::lock_guard<std::mutex> lock(mutex);
  const auto h = handles.find(handle);
  if (h == handles.end()) {
    violation("invoke on a handle that is not open");
    return kFailure;
  }
  Call call{h->second, remoteScalarsMethod(scalars), scalars, buffers == nullptr, {}};
  // The length on entry shows later whether this call added a violation; entries left by earlier
  // calls must not make it fail.
  const size_t before = violationList.size();
  const Layout* layout = layoutOf(call.iface, call.method);
  if (!layout) {
    violation("unknown method " + std::to_string(call.method));
    return kFailure;
  }
  // This check and the buffer checks below carry on after a violation, so one call can report
  // several problems before the size comparison refuses it. Wrong buffer counts return at once,
  // because the indexing that follows depends on them.
  if ((scalars & 0xFF) != 0) violation("handle or attribute bits in the scalars word");
  const uint32_t inputs = remoteScalarsInputs(scalars);
  const uint32_t outputs = remoteScalarsOutputs(scalars);
  if (inputs != layout->inputs || outputs != layout->outputs) {
    violation("buffer counts " + std::to_string(inputs) + "/" + std::to_string(outputs));
    return kFailure;
  }
  if (inputs + outputs > 0 && !buffers) {
    violation("no buffer array");
    return kFailure;
  }
  for (uint32_t i = 0; i < inputs + outputs; ++i)
    if (buffers[i].length > 0 && !buffers[i].ptr) violation("null buffer " + std::to_string(i));
  if (layout->primaryIn && buffers[0].length != layout->primaryIn)
    violation("primary input of " + std::to_string(buffers[0].length) + " bytes");
  if (layout->primaryOut && buffers[inputs].length != layout->primaryOut)
    violation("primary output of " + std::to_string(buffers[inputs].length) + " bytes");
  // Must stay ahead of the decoding: past this point a primary input is non-null and has the size
  // its field offsets were written for.
  if (violationList.size() != before) return kFailure;

  const auto* primary = layout->primaryIn ? static_cast<const uint8_t*>(buffers[0].ptr) : nullptr;
  for (const Field& f : layout->fields) {
    const size_t bytes = std::string(f.name) == "context" ? 8 : 4;
    const uint64_t v = loadLittleEndian(primary + f.offset, bytes);
    call.fields[f.name] = v;
    if (f.buffer >= 0 && v != buffers[f.buffer].length)
      violation(std::string(f.name) + " " + std::to_string(v) + " but its buffer has " +
                std::to_string(buffers[f.buffer].length));
  }
  if (layout->padding >= 0 && loadLittleEndian(primary + layout->padding, 4) != 0)
    violation("padding not zero");
  // Recorded before faults apply, so calls() also lists calls that an injected fault fails, but
  // not those refused above for their shape.
  callList.push_back(call);
  if (violationList.size() == before) touchEveryByte(buffers, inputs + outputs);
  // A fault strikes before answer runs, so a failed context open creates no context and a failed
  // frame call writes no output.
  if (violationList.size() != before || injectedFailure(call.iface, call.method)) return kFailure;
  return answer(call, buffers);
}

int FakeDsp::answer(const Call& call, remote_buf* buffers) {
  if (call.iface == kDspCv) {
    if (call.method == 2) {
      const auto count = call.fields.at("count");
      if (buffers[1].length != count * sizeof(DspCvAttribute)) {
        violation("attribute pairs of " + std::to_string(buffers[1].length) + " bytes");
        return kFailure;
      }
      const auto* pairs = static_cast<const DspCvAttribute*>(buffers[1].ptr);
      lastAttributes.assign(pairs, pairs + count);
    }
    return 0;
  }
  switch (call.method) {
    case 0: {
      Context c{static_cast<uint32_t>(call.fields.at("width")),
                static_cast<uint32_t>(call.fields.at("height")), 0};
      if (!createCpuScratch(c.width, c.height, c.scratch)) return kFailure;
      const uint64_t id = nextContext++;
      contexts[id] = c;
      storeLittleEndian(buffers[1].ptr, id, 8);
      return 0;
    }
    case 1: {
      const auto it = contexts.find(call.fields.at("context"));
      if (it == contexts.end()) {
        violation("close of a context that is not open");
        return kFailure;
      }
      // Erasing the entry drops the scratch value, so the scratch has to be destroyed first.
      destroyCpuScratch(it->second.scratch);
      contexts.erase(it);
      return 0;
    }
    case 2:
      return probeAnswer;
    default:
      return runFrameMethod(call, buffers);
  }
}

int FakeDsp::runFrameMethod(const Call& call, remote_buf* buffers) {
  // The layout is dereferenced unchecked because invoke has already found it for this interface
  // and method.
  const FrameCall f(call, *layoutOf(call.iface, call.method), buffers);
  const size_t before = violationList.size();
  const auto ctx = contexts.find(call.fields.at("context"));
  if (ctx == contexts.end()) {
    violation("frame call on a context that is not open");
    return kFailure;
  }
  const uint32_t width = f.u32("width");
  const uint32_t height = f.u32("height");
  if (width != ctx->second.width || height != ctx->second.height)
    violation("frame of another size than its context");

  // Each plane's length covers its stride times the rows the stage touches,
  // and each stride the bytes of a row.
  for (const Plane& p : kPlanes) {
    const std::string name = p.name;
    if (!f.has(name + " length")) continue;
    // A 20 x 10 frame needs 10 luma rows of 20 bytes, 5 chroma rows of 20, and 2 map rows of 3, as
    // a map has one byte per 8 x 8 block, rounded up. The 64-bit type keeps stride times rows from
    // wrapping to a small number that a short length would satisfy.
    const uint64_t rows = p.rows == Rows::kLuma     ? height
                          : p.rows == Rows::kChroma ? height / 2
                                                    : (height + 7) / 8;
    const uint32_t rowBytes = p.rows == Rows::kMap ? (width + 7) / 8 : width;
    const uint32_t stride = f.u32(name + " stride");
    if (f.u32(name + " length") < stride * rows || stride < rowBytes)
      violation(name + " of length " + std::to_string(f.u32(name + " length")) + " and stride " +
                std::to_string(stride));
  }
  for (const char* table : kTables)
    if (f.has(std::string(table) + " length") && f.u32(std::string(table) + " length") != 256)
      violation(std::string(table) + " not 256 bytes");
  if (f.has("flag") && f.u32("flag") > 1) violation("flag not 0 or 1");
  // The CPU functions below receive strides but no lengths, so a plane too short for its stride
  // has to be stopped here.
  if (violationList.size() != before) return kFailure;

  const uint64_t scratch = ctx->second.scratch;
  const auto flag = static_cast<uint8_t>(f.has("flag") ? f.u32("flag") : 0);
  // The DSP side writes luma rows in pairs, one pair per chroma row: the last
  // row of an odd height is left to the ARM cores.
  const uint32_t rows = height & ~1u;
  int ran = 0;
  switch (call.method) {
    case 3:
      ran = toneBlendCpu(f.data("inputY"), f.data("inputUV"), width, rows, f.u32("inputY stride"),
                         f.u32("inputUV stride"), f.data("toneCurveTable"), f.data("logCurveTable"),
                         f.data("chromaGainTable"), f.data("toneRampTable"), f.data("tone map"),
                         f.u32("tone map stride"), f.data("secondY"), f.data("secondUV"),
                         f.u32("secondY stride"), f.u32("secondUV stride"), f.data("blend weights"),
                         f.u32("blend weights stride"), f.data("outputY"), f.data("outputUV"),
                         f.u32("outputY stride"), f.u32("outputUV stride"), flag, scratch);
      break;
    case 4:
      ran = blendCpu(f.data("inputY"), f.data("inputUV"), width, rows, f.u32("inputY stride"),
                     f.u32("inputUV stride"), f.data("secondY"), f.data("secondUV"),
                     f.u32("secondY stride"), f.u32("secondUV stride"), f.data("blend weights"),
                     f.u32("blend weights stride"), f.data("outputY"), f.data("outputUV"),
                     f.u32("outputY stride"), f.u32("outputUV stride"), scratch);
      break;
    case 5:
      ran = toneCpu(f.data("inputY"), f.data("inputUV"), width, rows, f.u32("inputY stride"),
                    f.u32("inputUV stride"), f.data("toneCurveTable"), f.data("logCurveTable"),
                    f.data("chromaGainTable"), f.data("toneRampTable"), f.data("tone map"),
                    f.u32("tone map stride"), f.data("outputY"), f.data("outputUV"),
                    f.u32("outputY stride"), f.u32("outputUV stride"), flag, scratch);
      break;
  }
  // A stage that reports 0 fails the call, and its time word stays unwritten.
  if (!ran) return kFailure;
  // Stored as 4 little-endian bytes: 4321 is 0x10E1, so E1 10 00 00 (hex).
  storeLittleEndian(f.primaryOutput(), kStageTime, 4);
  return 0;
}

}  // namespace zr::test

// C linkage gives these three functions the plain names that the client's references resolve to at
// link time.
extern "C" int remote_handle_open(const char* name, remote_handle* handle) {
  return zr::test::FakeDsp::get().open(name, handle);
}

extern "C" int remote_handle_invoke(remote_handle handle, uint32_t scalars, remote_buf* buffers) {
  return zr::test::FakeDsp::get().invoke(handle, scalars, buffers);
}

extern "C" int remote_handle_close(remote_handle handle) {
  return zr::test::FakeDsp::get().close(handle);
}
