// PNG on the system's Windows Imaging Component. Pixels go through WIC's
// 32-bit BGRA (and 24-bit BGR when writing without alpha), the formats every
// WIC version converts to and encodes.
#include "platform/png.h"

#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/win32/windows_api.h"

namespace qvl::platform {
namespace {

using win32::TComPtr;

// COM for this thread while the object lives (a thread that has it already keeps it).
class TComScope {
 public:
  // Joins the multithreaded apartment. A thread already in another apartment gets a failing result
  // and keeps its own.
  TComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~TComScope() {
    // Both S_OK and S_FALSE count as success and need a matching CoUninitialize; a failed call
    // must not be balanced.
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  // Copying would uninitialize COM twice.
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;

 private:
  HRESULT result_;
};

// Turns a failed HRESULT into an exception whose text carries the code as 8 hex digits. snprintf
// cuts the text at 95 characters.
void Check(HRESULT result, const char* what) {
  if (SUCCEEDED(result)) return;
  char text[96];
  std::snprintf(text, sizeof text, "%s (WIC error 0x%08lX)", what,
                static_cast<unsigned long>(result));
  throw EQuarvelError(text);
}

// Creates the in-process WIC factory; a failure throws with a message that WIC is unavailable.
void MakeFactory(TComPtr<IWICImagingFactory>& factory) {
  Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out())),
        "the Windows Imaging Component is not available");
}

}  // namespace

TPngImage DecodePng(const std::vector<std::uint8_t>& png) {
  TPngImage result;
  // The size comes from the PNG header before any decoding, so it can be checked against what WIC
  // reports.
  ReadPngSize(png, result.Width, result.Height);
  // Declared before the COM pointers, so it is destroyed after them and they are released while
  // COM is still initialized.
  TComScope com;
  TComPtr<IWICImagingFactory> factory;
  MakeFactory(factory);
  TComPtr<IWICStream> stream;
  Check(factory->CreateStream(stream.Out()), "cannot read the PNG image");
  Check(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size())),
        "cannot read the PNG image");
  TComPtr<IWICBitmapDecoder> decoder;
  Check(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                         decoder.Out()),
        "damaged PNG image");
  TComPtr<IWICBitmapFrameDecode> frame;
  // Only the first frame is read.
  Check(decoder->GetFrame(0, frame.Out()), "damaged PNG image");
  UINT width = 0, height = 0;
  Check(frame->GetSize(&width, &height), "damaged PNG image");
  // A frame whose size differs from the header is treated as damaged.
  if (static_cast<int>(width) != result.Width || static_cast<int>(height) != result.Height)
    throw EQuarvelError("damaged PNG image");
  TComPtr<IWICFormatConverter> converter;
  Check(factory->CreateFormatConverter(converter.Out()), "cannot read the PNG image");
  Check(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom),
        "cannot convert the PNG image");
  // Computed in size_t so that width times height does not overflow a 32-bit UINT before the
  // times-4.
  result.Rgba.resize(static_cast<std::size_t>(width) * height * 4);
  Check(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(result.Rgba.size()),
                              result.Rgba.data()),
        "damaged PNG image");
  // WIC gives BGRA; swapping bytes 0 and 2 of each pixel yields RGBA.
  for (std::size_t i = 0; i < result.Rgba.size(); i += 4)
    std::swap(result.Rgba[i], result.Rgba[i + 2]);
  return result;
}

std::vector<std::uint8_t> EncodePng(const TPngImage& image, bool alpha) {
  TComScope com;
  TComPtr<IWICImagingFactory> factory;
  MakeFactory(factory);
  // BGRA, or BGR rows padded to 4 bytes.
  const UINT width = static_cast<UINT>(image.Width), height = static_cast<UINT>(image.Height);
  // 24-bit rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to a
  // stride of 16.
  const UINT stride = alpha ? width * 4 : (width * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) {
      const std::uint8_t* in = &image.Rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      // Writes 4 bytes per pixel with alpha and 3 without, within a row of the padded stride.
      std::uint8_t* out = &pixels[static_cast<std::size_t>(y) * stride + x * (alpha ? 4 : 3)];
      // RGBA input is reordered into BGR(A), the reverse of the swap in DecodePng.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (alpha) out[3] = in[3];
    }
  TComPtr<IStream> memory;
  // TRUE frees the stream's memory when the stream is released.
  Check(CreateStreamOnHGlobal(nullptr, TRUE, memory.Out()), "cannot encode the PNG image");
  TComPtr<IWICBitmapEncoder> encoder;
  Check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out()),
        "cannot encode the PNG image");
  Check(encoder->Initialize(memory.Get(), WICBitmapEncoderNoCache), "cannot encode the PNG image");
  TComPtr<IWICBitmapFrameEncode> frame;
  TComPtr<IPropertyBag2> options;
  Check(encoder->CreateNewFrame(frame.Out(), options.Out()), "cannot encode the PNG image");
  Check(frame->Initialize(options.Get()), "cannot encode the PNG image");
  Check(frame->SetSize(width, height), "cannot encode the PNG image");
  const WICPixelFormatGUID wanted =
      alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
  WICPixelFormatGUID format = wanted;
  // SetPixelFormat may replace the format with the nearest one the encoder supports, so the result
  // is checked below.
  Check(frame->SetPixelFormat(&format), "cannot encode the PNG image");
  if (!IsEqualGUID(format, wanted))
    throw EQuarvelError("cannot encode the PNG image in 8-bit RGB(A)");
  Check(frame->WritePixels(height, stride, static_cast<UINT>(pixels.size()), pixels.data()),
        "cannot encode the PNG image");
  Check(frame->Commit(), "cannot encode the PNG image");
  Check(encoder->Commit(), "cannot encode the PNG image");
  // Stat gives the encoded size after the commits.
  STATSTG stat;
  std::memset(&stat, 0, sizeof stat);
  Check(memory->Stat(&stat, STATFLAG_NONAME), "cannot encode the PNG image");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start;
  start.QuadPart = 0;
  // Writing left the position at the end, so it must rewind before reading.
  Check(memory->Seek(start, STREAM_SEEK_SET, nullptr), "cannot encode the PNG image");
  ULONG read = 0;
  Check(memory->Read(out.data(), static_cast<ULONG>(out.size()), &read),
        "cannot encode the PNG image");
  // Trimmed to the bytes actually read.
  out.resize(read);
  return out;
}

}  // namespace qvl::platform
