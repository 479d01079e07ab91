// PNG files over the Windows Imaging Component. COM is started once, in
// the thread's apartment, and stays up (as does the factory) until the
// process ends; every other object is released before the call returns,
// so that nothing holds the bytes or the stream afterwards. A file is
// encoded into a stream in memory and then handed to the sink.
#include "platform/png_codec.h"

#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>

namespace {

IWICImagingFactory* factory = nullptr;

// The factory, made on the first call; null when COM or WIC cannot start.
IWICImagingFactory* imaging_factory(HRESULT& result) {
    // Set first so that the early return of a cached factory reports success to the caller.
    result = S_OK;
    if (factory != nullptr) return factory;
    // Stays false after a failed start, so the next call tries COM again. Once true it is not
    // reset: when only the factory's creation fails, a later call retries that step alone.
    static bool started = false;
    if (!started) {
        // S_FALSE (started already) and RPC_E_CHANGED_MODE (another model
        // chosen already) leave COM usable.
        const HRESULT begun = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        started = SUCCEEDED(begun) || begun == RPC_E_CHANGED_MODE;
        if (!started) {
            result = begun;
            return nullptr;
        }
    }
    result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory));
    if (FAILED(result)) factory = nullptr;
    return factory;
}

// Takes the pointer by reference and nulls it, so an object that was never made is skipped and a
// second release does nothing.
template <typename T>
void release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// One row on its way in or out.
std::uint8_t row_bytes[png_row_capacity];

// The objects of one encoding, released together.
struct encoding {
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    IWICPalette* palette = nullptr;
    // Runs in the reverse order of creation, the stream last because the encoder and its frame
    // write into it.
    void release_all() {
        release(palette);
        release(options);
        release(frame);
        release(encoder);
        release(stream);
    }
};

// Each step runs only while hr still holds success, so the first failure passes through the rest
// untouched and is what the caller sees. The objects made so far stay in e on every return, the
// early one included; the caller must call release_all.
HRESULT encode(IWICImagingFactory* wic, encoding& e, const png_layout& layout, png_row_source source, void* context,
               byte_sink& sink) {
    // TRUE lets the stream free its memory block on its final release, so the bytes must reach the
    // sink before release_all runs.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &e.stream);
    if (SUCCEEDED(hr)) hr = wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, &e.encoder);
    if (SUCCEEDED(hr)) hr = e.encoder->Initialize(e.stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = e.encoder->CreateNewFrame(&e.frame, &e.options);
    if (SUCCEEDED(hr)) hr = e.frame->Initialize(e.options);
    if (SUCCEEDED(hr)) hr = e.frame->SetSize(static_cast<UINT>(layout.width), static_cast<UINT>(layout.height));
    const bool indexed = layout.bits != 32;
    const WICPixelFormatGUID wanted = layout.bits == 4   ? GUID_WICPixelFormat4bppIndexed
                                      : layout.bits == 8 ? GUID_WICPixelFormat8bppIndexed
                                                         : GUID_WICPixelFormat32bppBGRA;
    WICPixelFormatGUID format = wanted;
    if (SUCCEEDED(hr)) hr = e.frame->SetPixelFormat(&format);
    // SetPixelFormat succeeds even when it substitutes the nearest format it supports, and writes
    // that one back. Rows laid out for the wanted format would then be misread, so a substitute
    // counts as a failure.
    if (SUCCEEDED(hr) && !IsEqualGUID(format, wanted)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr) && indexed) {
        WICColor colours[256];
        for (std::int32_t i = 0; i < layout.colours; ++i) {
            // Palette entries are red, green, blue, alpha bytes, while a WICColor is 0xAARRGGBB:
            // the entry 10 20 30 FF (hex) becomes 0xFF102030. The array sets the limit of 256
            // colours.
            const std::uint8_t* c = layout.palette[i];
            colours[i] = static_cast<WICColor>(c[3]) << 24 | static_cast<WICColor>(c[0]) << 16 |
                         static_cast<WICColor>(c[1]) << 8 | c[2];
        }
        hr = wic->CreatePalette(&e.palette);
        if (SUCCEEDED(hr)) hr = e.palette->InitializeCustom(colours, static_cast<UINT>(layout.colours));
        if (SUCCEEDED(hr)) hr = e.frame->SetPalette(e.palette);
    }
    // Bytes in a row without padding. Two 4-bit pixels share a byte and an odd width rounds up: a
    // width of 5 gives 3 bytes at 4 bits, 5 at 8 bits and 20 at 32 bits.
    const UINT stride = static_cast<UINT>(layout.bits == 4   ? (layout.width + 1) / 2
                                          : layout.bits == 8 ? layout.width
                                                             : 4 * layout.width);
    // WritePixels continues below the rows already written, so the source is asked for rows
    // strictly from top to bottom.
    for (std::int32_t y = 0; SUCCEEDED(hr) && y < layout.height; ++y) {
        source(context, y, row_bytes);
        if (!indexed)  // red, green, blue, alpha to blue, green, red, alpha
            for (std::int32_t x = 0; x < layout.width; ++x) {
                const std::uint8_t red = row_bytes[4 * x];
                row_bytes[4 * x] = row_bytes[4 * x + 2];
                row_bytes[4 * x + 2] = red;
            }
        hr = e.frame->WritePixels(1, stride, stride, row_bytes);
    }
    // The frame has to be committed before its encoder; the file in the stream is complete only
    // after both.
    if (SUCCEEDED(hr)) hr = e.frame->Commit();
    if (SUCCEEDED(hr)) hr = e.encoder->Commit();
    // The stream's bytes, from its start to where the encoder left it.
    HGLOBAL memory = nullptr;
    ULARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    // A move by zero only reports the position. The length is taken from it because the memory
    // block can be larger than what was written to it.
    if (SUCCEEDED(hr)) hr = e.stream->Seek(zero, STREAM_SEEK_CUR, &end);
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(e.stream, &memory);
    if (SUCCEEDED(hr)) {
        const void* bytes = GlobalLock(memory);
        if (bytes == nullptr) return E_OUTOFMEMORY;
        sink_put(sink, static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(end.QuadPart));
        GlobalUnlock(memory);
    }
    return hr;
}

// The objects of one decoding, released together.
struct decoding {
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICPalette* palette = nullptr;
    IWICFormatConverter* converter = nullptr;
    void release_all() {
        release(converter);
        release(palette);
        release(frame);
        release(decoder);
        release(stream);
    }
};

// Bits a pixel of the indexed formats, 0 for any other.
UINT indexed_bits(const WICPixelFormatGUID& format) {
    if (IsEqualGUID(format, GUID_WICPixelFormat1bppIndexed)) return 1;
    if (IsEqualGUID(format, GUID_WICPixelFormat2bppIndexed)) return 2;
    if (IsEqualGUID(format, GUID_WICPixelFormat4bppIndexed)) return 4;
    if (IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed)) return 8;
    return 0;
}

// There are two ways to fail: a failing HRESULT, or a specific message in why with hr still a
// success. The caller has to look at both.
HRESULT decode(IWICImagingFactory* wic, decoding& d, byte_span file, png_picture& picture, std::uint8_t* pixels,
               std::size_t capacity, refusal& why) {
    HRESULT hr = wic->CreateStream(&d.stream);
    // The stream reads the caller's bytes in place without copying them, so they must outlive it.
    if (SUCCEEDED(hr))
        hr = d.stream->InitializeFromMemory(const_cast<BYTE*>(file.data), static_cast<DWORD>(file.size));
    if (SUCCEEDED(hr))
        hr = wic->CreateDecoderFromStream(d.stream, nullptr, WICDecodeMetadataCacheOnDemand, &d.decoder);
    GUID container{};
    if (SUCCEEDED(hr)) hr = d.decoder->GetContainerFormat(&container);
    if (SUCCEEDED(hr) && !IsEqualGUID(container, GUID_ContainerFormatPng)) {
        set_refusal(why, "not a PNG file");
        return hr;
    }
    if (SUCCEEDED(hr)) hr = d.decoder->GetFrame(0, &d.frame);
    UINT width = 0;
    UINT height = 0;
    if (SUCCEEDED(hr)) hr = d.frame->GetSize(&width, &height);
    WICPixelFormatGUID format{};
    if (SUCCEEDED(hr)) hr = d.frame->GetPixelFormat(&format);
    if (FAILED(hr)) return hr;
    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    // What the file's header says (the decoder's format may differ).
    picture.bit_depth = static_cast<std::int32_t>(get_u8(file, 24));
    // The header chunk's data begins at byte 16, after the 8-byte signature and the chunk's length
    // and type. Width and height take bytes 16 to 23, the bit depth byte 24 and the colour type
    // byte 25.
    picture.colour_type = static_cast<std::int32_t>(get_u8(file, 25));
    const UINT bits = indexed_bits(format);
    picture.indexed = bits != 0;
    // Widened before multiplying: 65,536 x 65,536 would wrap to 0 in 32 bits and pass the size
    // check.
    const std::uint64_t count = std::uint64_t{width} * height;
    // Capacity is in bytes: one per pixel for indexed pictures, four for others. The limit on
    // width also keeps every packed row within row_bytes. Nothing has been written to pixels yet.
    if (count * (picture.indexed ? 1 : 4) > capacity || width == 0 || width > png_row_capacity / 4) {
        set_refusal(why, "PNG of %u x %u pixels is larger than any picture timconv writes", width, height);
        return hr;
    }
    // Every format that indexed_bits answers with 0, greyscale included, is converted to red,
    // green, blue, alpha and copied in one call, with no padding between rows.
    if (!picture.indexed) {
        hr = wic->CreateFormatConverter(&d.converter);
        if (SUCCEEDED(hr))
            hr = d.converter->Initialize(d.frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom);
        if (SUCCEEDED(hr)) hr = d.converter->CopyPixels(nullptr, 4 * width, static_cast<UINT>(4 * count), pixels);
        return hr;
    }
    WICColor colours[256] = {};
    UINT colour_count = 0;
    hr = wic->CreatePalette(&d.palette);
    if (SUCCEEDED(hr)) hr = d.frame->CopyPalette(d.palette);
    if (SUCCEEDED(hr)) hr = d.palette->GetColors(256, colours, &colour_count);
    if (FAILED(hr)) return hr;
    picture.colours = static_cast<std::int32_t>(colour_count);
    // The reverse of the packing in encode: 0xFF102030 is stored as 10 20 30 FF (hex).
    for (UINT i = 0; i < colour_count; ++i) {
        picture.palette[i][0] = static_cast<std::uint8_t>(colours[i] >> 16);
        picture.palette[i][1] = static_cast<std::uint8_t>(colours[i] >> 8);
        picture.palette[i][2] = static_cast<std::uint8_t>(colours[i]);
        picture.palette[i][3] = static_cast<std::uint8_t>(colours[i] >> 24);
    }
    // Rounded up to whole bytes: 5 pixels of 2 bits are 10 bits, so 2 bytes.
    const UINT stride = (width * bits + 7) / 8;
    for (UINT y = 0; y < height; ++y) {
        const WICRect line{0, static_cast<INT>(y), static_cast<INT>(width), 1};
        hr = d.frame->CopyPixels(&line, stride, stride, row_bytes);
        if (FAILED(hr)) return hr;
        std::uint8_t* out = pixels + std::size_t{width} * y;
        for (UINT x = 0; x < width; ++x) {
            const UINT bit = x * bits;
            // The leftmost pixel sits in a byte's highest bits. With 2 bits a pixel and x = 5, bit
            // is 10: byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3, which yields its
            // second pixel. At 8 bits the shift is 0 and the mask 255.
            const UINT index = row_bytes[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
            // Every index stored in pixels is therefore below picture.colours. On a refusal the
            // pixels before this one have already been written.
            if (index >= colour_count) {
                set_refusal(why, "pixel (%u, %u) has colour index %u, past the palette's %u colours", x, y, index,
                            colour_count);
                return hr;
            }
            out[x] = static_cast<std::uint8_t>(index);
        }
    }
    return hr;
}

}  // namespace

// The sink receives bytes only as the last step of a successful encode, so a refusal from here
// means nothing was put into it.
refusal png_encode(const png_layout& layout, png_row_source source, void* context, byte_sink& sink) {
    refusal why;
    clear_refusal(why);
    HRESULT hr = S_OK;
    IWICImagingFactory* wic = imaging_factory(hr);
    if (wic != nullptr) {
        encoding e;
        hr = encode(wic, e, layout, source, context, sink);
        e.release_all();
    }
    // Also covers a null factory, since imaging_factory leaves its own failure in hr.
    if (FAILED(hr))
        set_refusal(why, "the PNG file cannot be made: the Windows Imaging Component failed (0x%08lX)",
                    static_cast<unsigned long>(hr));
    return why;
}

// After a refusal, picture may be partly filled, with its size for example, and pixels partly
// written; neither is to be used.
refusal png_decode(byte_span file, png_picture& picture, std::uint8_t* pixels, std::size_t capacity) {
    refusal why;
    clear_refusal(why);
    picture = png_picture{};
    // Tested before COM is started, so other files are turned away without needing WIC.
    if (!is_png_file(file)) {
        set_refusal(why, "not a PNG file");
        return why;
    }
    HRESULT hr = S_OK;
    IWICImagingFactory* wic = imaging_factory(hr);
    if (wic != nullptr) {
        decoding d;
        hr = decode(wic, d, file, picture, pixels, capacity, why);
        d.release_all();
    }
    // A message that decode has already set is more exact than this general one and is kept.
    if (FAILED(hr) && !is_refused(why))
        set_refusal(why, "damaged PNG file: the Windows Imaging Component cannot read it (0x%08lX)",
                    static_cast<unsigned long>(hr));
    return why;
}
