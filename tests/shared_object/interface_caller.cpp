// A camera application's view of libbrivo.so: every declaration here is
// written from the published interface tables, none comes from the library's
// headers. Linked with --no-undefined against the shared object, it proves the
// library defines each symbol such a caller needs; run, it calls every entry
// point on small frames, checks the answers and that both sides agree on the
// layouts of the records they share.
#include <dlfcn.h>
#include <stdint.h>

#include <cstdio>
#include <cstring>
#include <new>

// Aliases do not enter a C++ symbol name, so declarations written with them match functions
// defined with uint8_t and uint32_t.
typedef uint8_t u8;
typedef uint32_t u32;

// The caller holds only pointers to the engine, so it needs neither its size nor its members.
class KelBrivoBrightening;

// The member functions are only declared here and resolve to the library's code, while the fields
// are read directly. Both sides therefore have to agree on 12 bytes: words at 0 and 4, bytes at 8
// and 9, and two bytes of padding.
struct BrivoWrapperStatusImpl {
  BrivoWrapperStatusImpl();
  u32 getCpuUsed();
  u32 getValid();
  u8 getSuccess();
  u8 getDspAvailable();
  void setCpuUsed(u32 v);
  void setValid(u32 v);
  void setSuccess(u8 v);
  void setDspAvailable(u8 v);

  u32 cpuUsed;
  u32 valid;
  u8 success;
  u8 dspAvailable;
};

namespace BrivoWrapper {

// The linker sees the parameter types but not their names. Exchanging two neighbouring floats
// would still link and silently hand over the wrong settings, so the order here has to follow the
// interface exactly.
void createEngine(KelBrivoBrightening*& engine, u32 width, u32 height, float brightenIntensity,
                  float chromaGainExponent, bool toneEnabled, bool blendEnabled,
                  float logCurveStrength, float ignoredSetting8, float contrastSigmoidWidth,
                  u32 ignoredSetting10, u32 ignoredSetting11, float toneRampLow, float toneRampHigh,
                  float toneRampExponent, float ignoredSetting15, float blendStrength,
                  float blendCurveStart, bool smoothDownscale, float blendCurveCentre,
                  float blendMapCentre, float blendMapWidth, float quadCurveGain, float curveKnee,
                  bool applyCurveShaping, bool expandVideoRange, float toneBlurRatio,
                  float blendBlurRatio, bool useDsp, bool toneStageFlag, float blendMapScale,
                  float blendMapOffset, bool strongBlend);
// The returned record belongs to the caller, who gives it back through
// BrivoWrapperStatus::destroy.
BrivoWrapperStatusImpl* processFrame(KelBrivoBrightening* engine, u32 width, u32 height,
                                     const u8* inputY, const u8* inputUV, u32 inputStrideY,
                                     u32 inputStrideUV, const u8* secondY, const u8* secondUV,
                                     u32 secondStrideY, u32 secondStrideUV, u8* outputY,
                                     u8* outputUV, u32 outputStrideY, u32 outputStrideUV);
int getTimings(KelBrivoBrightening* engine, float& otherStagesMs, float& finalSetupMs,
               float& finalRunMs, float& dspReportedMs);
void destroyEngine(KelBrivoBrightening* engine);

namespace BrivoWrapperStatus {
// The enum's name and its enclosing namespaces are part of setError's symbol, so moving or
// renaming it would break the link.
enum ErrorType { kNoError, kFrameError };
void create(BrivoWrapperStatusImpl*& out);
void createOrAdopt(BrivoWrapperStatusImpl*& out, BrivoWrapperStatusImpl* given);
void copy(BrivoWrapperStatusImpl* destination, BrivoWrapperStatusImpl* source);
void destroy(BrivoWrapperStatusImpl* record);
// The two u8 queries hand back the stored byte itself, so 3 comes out as 3, while the two bool
// queries only tell zero from nonzero. The symbol does not carry the return type, so the linker
// would not notice a mismatch here.
u8 isSuccess(BrivoWrapperStatusImpl* record);
u8 isDspAvailable(BrivoWrapperStatusImpl* record);
bool isCpuUsed(BrivoWrapperStatusImpl* record);
bool isValid(BrivoWrapperStatusImpl* record);
void setError(BrivoWrapperStatusImpl* record, ErrorType e);
}  // namespace BrivoWrapperStatus

}  // namespace BrivoWrapper

namespace kavo {
// The constructor comes from the library but the caller provides the storage, so a larger class on
// the library's side would write past the object.
class VeloraTunableParams {
 public:
  VeloraTunableParams();
  float brIntensity;
  float brColor;
  float smoothingIntensity;
};
}  // namespace kavo

// These declarations have C++ linkage and so need the decorated symbols; undecoratedNames() looks
// up the plain ones separately.
const char* zrcommon_getVersion();
int zrcommon_resizeNV21(const u8* srcY, const u8* srcVU, u32 srcW, u32 srcH, u32 srcStrideY,
                        u32 srcStrideVU, u8* dstY, u8* dstVU, u32 dstW, u32 dstH, u32 dstStrideY,
                        u32 dstStrideVU);
int zrcommon_convertNV21ToRGBA(const u8* y, const u8* vu, u32 width, u32 height, u32 strideY,
                               u32 strideVU, u8* rgba, u32 strideRGBA);
int zrcommon_convertRGBAToNV21(const u8* rgba, u32 width, u32 height, u32 strideRGBA, u8* y, u8* vu,
                               u32 strideY, u32 strideVU);

int velora_init();
int velora_configure(float brIntensity, float brColor, float smoothingIntensity);
int velora_alignFrame(const u8* refY, const u8* refVU, u32 refStrideY, u32 refStrideVU,
                      const u8* curY, const u8* curVU, u32 curStrideY, u32 curStrideVU, u32 width,
                      u32 height, u8* outY, u8* outVU, u32 outStrideY, u32 outStrideVU, int* info);
int velora_process(const u8* const* yPlanes, const u8* const* vuPlanes, u32 frameCount, u32 strideY,
                   u32 strideVU, u32 width, u32 height, const int* const* infos, u32 exposureTimeMs,
                   u32 iso, u32 gainInQ8, u8* outY, u8* outVU, u32 outStrideY, u32 outStrideVU,
                   int& cropX, int& cropY, int& cropWidth, int& cropHeight);

// With C linkage the plain name is the one the linker itself asks for, so this function needs no
// entry in undecoratedNames().
extern "C" int antiShaking_selectSharpestFrame(const u8* const* planes, u32 unused2, u32 count,
                                               u32 stride, u32 unused5, u32 width, u32 height);

namespace {

int failures = 0;

// A failure is counted and the run goes on, so one run can report several problems; main() turns
// the count into the exit code.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

// Bytes that the library must not write past the end of a record.
constexpr u8 kGuard = 0xA5;
bool guardIntact(const u8* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != kGuard) return false;
  return true;
}

constexpr u32 kW = 64, kH = 48;

// Both planes are packed without gaps, 3072 bytes of luma and 1536 of interleaved chroma. The
// calls below pass 0 for the strides of such planes.
struct Frame {
  u8 y[kW * kH];
  u8 vu[kW * kH / 2];
};

void fill(Frame& f, u32 seed) {
  for (u32 i = 0; i < sizeof f.y; ++i)
    f.y[i] = static_cast<u8>((i * 7 + (i / kW) * 13 + seed) & 63);
  std::memset(f.vu, 128, sizeof f.vu);
}

void statusRecords() {
  // The library's constructor and accessors on a record laid out as the caller sees it.
  alignas(4) u8 storage[12 + 4];
  // The guard bytes have to be in place before the constructor runs, because only a change in the
  // last four shows a write beyond the 12 bytes.
  std::memset(storage, kGuard, sizeof storage);
  // Placement new runs the library's constructor on the stack buffer, so this record must not go
  // to S::destroy.
  BrivoWrapperStatusImpl* r = new (storage) BrivoWrapperStatusImpl;
  check(guardIntact(storage + 12, 4), "the record's constructor stays within 12 bytes");
  check(r->cpuUsed == 1 && r->valid == 1 && r->success == 0 && r->dspAvailable == 0,
        "the record's defaults at offsets 0, 4, 8, 9");
  // Each value differs from the default, so a setter that does nothing is noticed. 7 and 3 also
  // show that the fields keep the number given and do not reduce it to 0 or 1.
  r->setCpuUsed(0);
  r->setValid(7);
  r->setSuccess(1);
  r->setDspAvailable(3);
  check(r->cpuUsed == 0 && r->valid == 7 && r->success == 1 && r->dspAvailable == 3,
        "the setters store at offsets 0, 4, 8, 9");
  check(r->getCpuUsed() == 0 && r->getValid() == 7 && r->getSuccess() == 1 &&
            r->getDspAvailable() == 3,
        "the getters load from offsets 0, 4, 8, 9");

  namespace S = BrivoWrapper::BrivoWrapperStatus;
  BrivoWrapperStatusImpl* created = nullptr;
  S::create(created);
  check(created && S::isCpuUsed(created) && S::isValid(created) && !S::isSuccess(created) &&
            !S::isDspAvailable(created),
        "create gives a record with the defaults");
  // The destination comes first. The source holds 0, 7, 1 and 3, the opposite of the defaults in
  // every query, so a field left out would show.
  S::copy(created, r);
  check(S::isSuccess(created) == 1 && S::isDspAvailable(created) == 3 && !S::isCpuUsed(created) &&
            S::isValid(created),
        "copy copies the four fields");
  // Even kNoError clears both valid and success, which were 7 and 1 after the copy.
  S::setError(created, S::kNoError);
  check(!S::isValid(created) && !S::isSuccess(created), "setError with no error");
  BrivoWrapperStatusImpl* adopted = nullptr;
  S::createOrAdopt(adopted, created);
  check(adopted == created, "createOrAdopt hands back the given record");
  // adopted points to the same record as created, so one destroy releases both; a second would
  // free it twice.
  S::destroy(created);
  S::destroy(nullptr);

  alignas(4) u8 copyTarget[12 + 4];
  std::memset(copyTarget, kGuard, sizeof copyTarget);
  // No record was constructed in this buffer: copy only has to fill the 12 bytes and needs nothing
  // from what was there before.
  S::copy(reinterpret_cast<BrivoWrapperStatusImpl*>(copyTarget), r);
  check(guardIntact(copyTarget + 12, 4), "copy writes 12 bytes");
}

void brightening() {
  KelBrivoBrightening* engine = nullptr;
  // useDsp is false, the fifth argument from the end, which is why the checks below expect cpuUsed
  // to be 1 and the DSP time to be 0.
  BrivoWrapper::createEngine(engine, kW, kH, 0.5f, 0.0f, true, false, 30.0f, 0.0f, 0.375f, 0, 0,
                             0.0f, 0.99609375f, 2.0f, 0.0f, 1.0f, 0.1f, true, 0.8125f, 0.375f,
                             0.25f, 0.3f, 200.0f, true, false, 0.07f, 0.047f, false, true, 0.0f,
                             0.0f, false);
  check(engine != nullptr, "createEngine stores an engine");
  static Frame in, out;
  fill(in, 1);
  std::memset(out.y, 0, sizeof out.y);
  // The same frame serves as first and second input, and the zero strides stand for the packed
  // planes of Frame.
  BrivoWrapperStatusImpl* r = BrivoWrapper::processFrame(engine, kW, kH, in.y, in.vu, 0, 0, in.y,
                                                         in.vu, 0, 0, out.y, out.vu, 0, 0);
  check(r && r->success == 1 && r->cpuUsed == 1 && r->valid == 1,
        "processFrame's record read through the caller's layout");
  BrivoWrapper::BrivoWrapperStatus::destroy(r);
  // A time is never negative, so starting at -1 shows whether getTimings stored the value.
  float other = -1, setup = -1, run = -1, dsp = -1;
  check(BrivoWrapper::getTimings(engine, other, setup, run, dsp) == 1 && other >= 0 && dsp == 0,
        "getTimings");
  check(BrivoWrapper::getTimings(nullptr, other, setup, run, dsp) == 0, "getTimings of null");
  BrivoWrapper::destroyEngine(engine);
  BrivoWrapper::destroyEngine(nullptr);
}

void imageUtilities() {
  check(std::strcmp(zrcommon_getVersion(), "BV-4.0.1") == 0, "version text");
  static Frame src, dst;
  fill(src, 2);
  // The 32 x 24 result is packed at the start of dst, which has room for four times as many
  // pixels.
  check(zrcommon_resizeNV21(src.y, src.vu, kW, kH, 0, 0, dst.y, dst.vu, kW / 2, kH / 2, 0, 0) == 1,
        "resize");
  static u8 rgba[kW * kH * 4];
  // Byte 3 is the alpha of the first pixel; NV21 has none, so the conversion has to supply the
  // opaque 255.
  check(zrcommon_convertNV21ToRGBA(src.y, src.vu, kW, kH, 0, 0, rgba, 0) == 1 && rgba[3] == 255,
        "NV21 to RGBA");
  check(zrcommon_convertRGBAToNV21(rgba, kW, kH, 0, dst.y, dst.vu, 0, 0) == 1, "RGBA to NV21");
}

void multiFrame() {
  alignas(4) u8 storage[12 + 4];
  std::memset(storage, kGuard, sizeof storage);
  const kavo::VeloraTunableParams* p = new (storage) kavo::VeloraTunableParams;
  check(p->brIntensity == 0.5f && p->brColor == 0.6f && p->smoothingIntensity == 0.5f &&
            guardIntact(storage + 12, 4),
        "VeloraTunableParams: three floats at offsets 0, 4, 8");

  check(velora_init() == 1 && velora_configure(0.5f, 0.6f, 0.5f) == 1, "init and configure");
  // A flat reference and a textured frame: a flat reference has no corner to
  // track, so the alignment fails and the frame is copied as it is, with the
  // whole frame as region and the 32 bits of the sharpness word zero, though
  // the frame itself scores above 0.
  static Frame flat, textured, out;
  std::memset(flat.y, 90, sizeof flat.y);
  std::memset(flat.vu, 128, sizeof flat.vu);
  fill(textured, 3);
  int info[5 + 1];
  std::memset(info, kGuard, sizeof info);
  check(velora_alignFrame(flat.y, nullptr, 0, 0, textured.y, textured.vu, 0, 0, kW, kH, out.y,
                          out.vu, 0, 0, info) == 1 &&
            info[0] == 0 && info[1] == 0 && info[2] == static_cast<int>(kW) &&
            info[3] == static_cast<int>(kH) && info[4] == 0 &&
            guardIntact(reinterpret_cast<const u8*>(info + 5), sizeof(int)),
        "velora_alignFrame writes the five words of a failed alignment");
  check(std::memcmp(out.y, textured.y, sizeof out.y) == 0 &&
            std::memcmp(out.vu, textured.vu, sizeof out.vu) == 0,
        "velora_alignFrame copies a frame it cannot align");

  // With that record frame 1 is left out: frame 0 alone, whose whole frame
  // already has the frame's aspect ratio and even sides, is the crop.
  const u8* ys[2] = {flat.y, textured.y};
  const u8* vus[2] = {flat.vu, textured.vu};
  const int* infos[2] = {nullptr, info};
  int x = -1, y = -1, w = -1, h = -1;
  check(velora_process(ys, vus, 2, 0, 0, kW, kH, infos, 33, 800, 256, out.y, out.vu, 0, 0, x, y, w,
                       h) == 1 &&
            x == 0 && y == 0 && w == static_cast<int>(kW) && h == static_cast<int>(kH),
        "velora_process of frame 0 alone");

  // A record written by the caller: region (4, 2, 56 x 44), sharpness 1. The
  // flat frame 0 scores 0, below 0.85 of that, so frame 1's region alone is the
  // crop. 56 x 44 is taller than 4:3: the height becomes 56 / (4/3) = 42 at
  // y 2 + 1 = 3; the odd y moves down to 4, the height to 41 and then to the
  // even 40.
  int written[5] = {4, 2, 56, 44, 0};
  const float sharpness = 1.0f;
  std::memcpy(&written[4], &sharpness, sizeof sharpness);
  infos[1] = written;
  check(velora_process(ys, vus, 2, 0, 0, kW, kH, infos, 33, 800, 256, out.y, out.vu, 0, 0, x, y, w,
                       h) == 1 &&
            x == 4 && y == 4 && w == 56 && h == 40,
        "velora_process reads the caller's record");

  // A flat plane scores 0; the textured one, whose neighbours all differ (by 7
  // or 57 across, by 13 or 51 down), scores more and comes first.
  const u8* planes[2] = {flat.y, textured.y};
  check(antiShaking_selectSharpestFrame(planes, 0, 2, 0, 0, kW, kH) == 1,
        "antiShaking_selectSharpestFrame");
}

// A caller that binds by the plain name finds the same code.
template <class F>
void sameCode(const char* name, F* function) {
  // The linker resolved the function pointer through the declaration above, while dlsym searches
  // for the plain name at run time. Equal addresses prove that the second name is no separate copy
  // or wrapper.
  check(dlsym(RTLD_DEFAULT, name) == reinterpret_cast<void*>(function), name);
}

void undecoratedNames() {
  sameCode("zrcommon_getVersion", &zrcommon_getVersion);
  sameCode("zrcommon_resizeNV21", &zrcommon_resizeNV21);
  sameCode("zrcommon_convertNV21ToRGBA", &zrcommon_convertNV21ToRGBA);
  sameCode("zrcommon_convertRGBAToNV21", &zrcommon_convertRGBAToNV21);
  sameCode("velora_init", &velora_init);
  sameCode("velora_configure", &velora_configure);
  sameCode("velora_alignFrame", &velora_alignFrame);
  sameCode("velora_process", &velora_process);
}

}  // namespace

int main() {
  statusRecords();
  brightening();
  imageUtilities();
  multiFrame();
  undecoratedNames();
  if (failures == 0) std::puts("interface caller: every entry point answered");
  // The exit code is 1 for any number of failures, because a count of 256 used directly would wrap
  // to 0 and look like success.
  return failures == 0 ? 0 : 1;
}
