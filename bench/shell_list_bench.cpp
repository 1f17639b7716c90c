// A list view of 1,000 records of 10 fields (four texts, three numbers, a date, a
// check-box set over a value list of three items and a container thumbnail) drawn by
// DrawMultiRowView into one tall surface. The peer is cairo and pango drawing the same
// texts (formatted beforehand), check boxes and crosses, and libpng decoding and cairo
// painting the same thumbnails, directly on a surface of the same size.
//
// 100 container pictures (160 × 120 thumbnails, half PNG and half JPEG, kept in the file's
// container library) drawn by graphic objects of 80 × 60 through the drawing context and
// the picture renderer, shrunk to fit, onto a cairo image surface.
//
// The peer decodes the same bytes directly, PNG through libpng's simplified reader and
// JPEG through libjpeg-turbo from memory, and paints each decoded picture scaled into the
// same frame with cairo.

#include "bench/usermodel_bench_fixture.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/DataEntry/DataEntryView.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "Support/Text/Text.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

constexpr int kPictures = 100;
constexpr int kPictureW = 160, kPictureH = 120;
constexpr int kFrameW = 80, kFrameH = 60;
// A grid of ten by ten frames, 800 × 600. The ten is fixed here and in the placing code, so
// raising kPictures above 100 would put frames below the surface.
constexpr int kWidth = 10 * kFrameW, kHeight = 10 * kFrameH;

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "shell_list_bench: %s\n", why);
    std::abort();
}

// A thumbnail of gradients and stripes that differs from picture to picture.
cairo_surface_t* MakeThumbnail(int n) {
    // RGB24 takes four bytes a pixel with one unused, which EncodeJpeg counts on. It has no alpha,
    // so the pictures are fully opaque.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureW, kPictureH);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, kPictureW, kPictureH);
    // The two remainders vary the end colours: picture 12 starts with red 5/7 and ends with green
    // 2/5.
    cairo_pattern_add_color_stop_rgb(g, 0, (n % 7) / 7.0, 0.3, 0.8);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.9, (n % 5) / 5.0, 0.2);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Eight stripes step 20 to the right and 12 down, and n % 10 shifts them all. The last spans y
    // = 94 to 124, so the bottom edge cuts it off.
    for (int i = 0; i < 8; ++i) cairo_rectangle(cr, i * 20 + n % 10, 10 + i * 12, 8, 30);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Drawing must be finished before EncodeJpeg reads the pixels straight from memory. The caller
    // destroys the returned surface.
    cairo_surface_flush(s);
    return s;
}

std::vector<uint8_t> EncodePng(cairo_surface_t* s) {
    std::vector<uint8_t> out;
    // Cairo hands over the file in chunks, which are appended in turn. The callback is a plain C
    // function pointer, so the lambda captures nothing and gets the vector through closure.
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(closure);
            bytes->insert(bytes->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    return out;
}

std::vector<uint8_t> EncodeJpeg(cairo_surface_t* s) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler exits the process on a fatal error, which is why the calls below have
    // no result to check.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // Starting from null and zero makes the library allocate the buffer and enlarge it as needed.
    // It comes from malloc, so it is released with free below.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kPictureW;
    cinfo.image_height = kPictureH;
    cinfo.input_components = 4;
    // On a little-endian machine cairo's RGB24 pixels lie in memory as blue, green, red and an
    // unused byte, so rows can be passed without conversion. This colour space is a libjpeg-turbo
    // extension.
    cinfo.in_color_space = JCS_EXT_BGRX;
    // The defaults depend on the input colour space, so that is set first. The quality comes
    // after, or the defaults would replace it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, but the compressor only reads the row. Rows are found
        // by cairo's stride, which may be wider than the pixels.
        JSAMPROW row = const_cast<unsigned char*>(data + size_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buffer and size are final only once jpeg_finish_compress has written out the rest, so the
    // copy waits until here.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The encoded bytes are stored in the layout's container and also decoded directly by the peer, so
// both sides work from the same data.
struct Picture {
    bool png;
    std::vector<uint8_t> bytes;
    CoordRect frame;
};

struct Fixture : UMBench::Workspace {
    QXWindowModel* window = nullptr;
    std::vector<Picture> pictures;

    Fixture() : Workspace("qxshelllistbenchXXXXXX", 64 * 1024) {
        // Done before any container value is made or stored.
        DBLibrary::InstallContainerLibrary();
        for (int i = 0; i < kPictures; ++i) {
            cairo_surface_t* thumbnail = MakeThumbnail(i);
            const float x = float((i % 10) * kFrameW), y = float((i / 10) * kFrameH);
            // Even pictures are PNG and odd ones JPEG, 50 of each. Picture 37 is a JPEG with its
            // frame at x = 7 × 80 = 560 and y = 3 × 60 = 180.
            const bool png = i % 2 == 0;
            pictures.push_back({png, png ? EncodePng(thumbnail) : EncodeJpeg(thumbnail),
                                CoordRect(x, y, x + kFrameW, y + kFrameH)});
            cairo_surface_destroy(thumbnail);
        }
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            LayoutPart body(LayoutPart::kBody, Coord(float(kHeight)));
            // No background: the peer paints only the pictures.
            body.mDef.mFill = FillStyle{kPatternNone, 0, kColorWhite};
            if (!layout.GetPartList().GetList()->AddPart(body)) Fail("the body part could not be added");
            LayoutObjectListIter list = layout.GetObjectList(true);
            for (const Picture& p : pictures) {
                LayoutObject object(LayoutObject::kGraphic);
                object.mBoundsRect = p.frame;
                object.SetPictFormat(0x1 | 0x4);  // shrink, keeping proportions
                // Neither pen nor fill, so the object paints its picture and no frame, as the peer
                // does.
                DrawStyle none;
                none.linePat = kPatternNone, none.lineWidth = 0, none.fillPat = kPatternNone;
                object.SetDrawStyle(none);
                const short index = list.GetList()->Add(object, nullptr);
                if (index < 0) Fail("a picture could not be added");
                DBData value;
                DBBinaryData* container = value.GetBinaryData(true);
                // Width and height as two 16-bit numbers, high byte first: 160 × 120 gives 00 A0
                // 00 78.
                const uint8_t size[4] = {uint8_t(kPictureW >> 8), uint8_t(kPictureW), uint8_t(kPictureH >> 8),
                                         uint8_t(kPictureH)};
                // The container gets two entries, the size and then the image under the type that
                // matches its encoding. The second is tried only if the first was accepted.
                if (container->Add(QuadChar::kType_SIZE, 4, size) != 0 ||
                    container->Add(p.png ? QuadChar::kType_PNG : QuadChar::kType_JPEG, p.bytes.size(), p.bytes.data()) != 0)
                    Fail("a container could not be made");
                // The picture is saved on the list's own entry, found by the index that Add
                // returned, and not on the local object. It has to happen before the commit below.
                if (list.GetList()->GetObjPtr(index)->SaveData(list, value) != 0) Fail("a picture could not be stored");
            }
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        session->AddWindow(*window);
        LayoutPartListIter parts = window->GetLayout().GetPartList();
        if (!parts.GetList() || parts.GetList()->GetPartCount() != 1) Fail("the window's layout has no body");
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

struct Surface {
    Surface() : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight)), cr(cairo_create(surface)) {}
    ~Surface() {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) Fail(cairo_status_to_string(cairo_status(cr)));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // A pixel at the centre of each frame, so that both sides are seen to paint.
    void CheckPainted() {
        // The pixels are read directly, so pending drawing has to be finished first.
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int i = 0; i < kPictures; ++i) {
            const int x = (i % 10) * kFrameW + kFrameW / 2, y = (i / 10) * kFrameH + kFrameH / 2;
            // An ARGB32 pixel is a native 32-bit word with alpha in its top byte. Each frame
            // starts transparent and the pictures are opaque, so any alpha other than 0xFF means
            // nothing covered that centre. For picture 37 the pixel is (600, 210).
            if ((reinterpret_cast<const uint32_t*>(data + size_t(y) * stride)[x] >> 24) != 0xFF) Fail("a picture was not drawn");
        }
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

void BM_ContainerPicturesThroughTheRenderers(benchmark::State& state) {
    Fixture& f = Shared();
    Surface s;
    DBRecordCursor cursor;
    for (auto _ : state) {
        // The body has no fill, so old pixels must be cleared here; otherwise CheckPainted could
        // find a picture left by an earlier frame. The operator then goes back to OVER, as CLEAR
        // would erase whatever is drawn.
        cairo_set_operator(s.cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(s.cr);
        cairo_set_operator(s.cr, CAIRO_OPERATOR_OVER);
        DrawContext context(DrawContextBase::GetInitialDrawParams(*f.window), *f.window, cursor, s.cr,
                            CoordRect(0, 0, kWidth, kHeight));
        context.DrawFormView();
        cairo_surface_flush(s.surface);
    }
    // Checked once after the loop, on the last frame, so the check costs no measured time.
    s.CheckPainted();
    state.SetItemsProcessed(state.iterations() * kPictures);
}

// Reading is in two steps: the first parses the header and gives the size, the second decodes
// straight into the cairo surface. The caller destroys the result.
cairo_surface_t* DecodePng(const std::vector<uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) Fail("libpng refused a picture");
    // Set between the two steps, as it chooses what the second one writes. BGRA bytes match ARGB32
    // on a little-endian machine. Cairo expects colours multiplied by alpha and libpng does not do
    // that for this format; for opaque pictures the two are the same.
    image.format = PNG_FORMAT_BGRA;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(image.width), int(image.height));
    cairo_surface_flush(s);
    if (!png_image_finish_read(&image, nullptr, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s),
                               nullptr))
        Fail("libpng could not decode a picture");
    // Tells cairo that the pixels were changed behind its back, the counterpart of the flush
    // before the write.
    cairo_surface_mark_dirty(s);
    return s;
}

cairo_surface_t* DecodeJpeg(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    // The library reads from the vector without copying it, so bytes must live until decoding
    // ends.
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Must stand between reading the header, which sets a default, and the start of decompression,
    // which fixes the output format. With this colour space libjpeg-turbo writes alpha as 255,
    // which CheckPainted needs.
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    // The output size is settled by jpeg_start_decompress, so the surface cannot be made earlier.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(cinfo.output_width), int(cinfo.output_height));
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // jpeg_read_scanlines advances output_scanline itself, so the loop has no counter of its own.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = data + size_t(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    cairo_surface_mark_dirty(s);
    return s;
}

void BM_ContainerPicturesDecodedAndPaintedDirectly(benchmark::State& state) {
    Fixture& f = Shared();
    Surface s;
    for (auto _ : state) {
        cairo_set_operator(s.cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(s.cr);
        cairo_set_operator(s.cr, CAIRO_OPERATOR_OVER);
        for (const Picture& p : f.pictures) {
            // Decoded again for each frame, with nothing cached, so the figure covers decoding as
            // well as scaling and painting.
            cairo_surface_t* image = p.png ? DecodePng(p.bytes) : DecodeJpeg(p.bytes);
            // Shrunk keeping proportions into the frame, as the object's format asks.
            const double scale = std::min(double(kFrameW) / kPictureW, double(kFrameH) / kPictureH);
            cairo_save(s.cr);
            // Moved before it is scaled, so the offset stays in surface units; in the other order
            // a frame at 560 would land at 280.
            cairo_translate(s.cr, p.frame.Left().mValue, p.frame.Top().mValue);
            // Both ratios are one half (80/160 and 60/120), so the picture fills its frame with no
            // margin to centre.
            cairo_scale(s.cr, scale, scale);
            cairo_set_source_surface(s.cr, image, 0, 0);
            // The filter belongs to the source pattern, and each set_source_surface call makes a
            // new one, so it is set after that call every time.
            cairo_pattern_set_filter(cairo_get_source(s.cr), CAIRO_FILTER_GOOD);
            cairo_paint(s.cr);
            cairo_restore(s.cr);
            cairo_surface_destroy(image);
        }
        cairo_surface_flush(s.surface);
    }
    s.CheckPainted();
    state.SetItemsProcessed(state.iterations() * kPictures);
}

// ---- the list view ----

constexpr int kRecords = 1000, kListFields = 10;
// A field is 18 high in a row of 20. It starts 1 below the top of the row, which leaves a unit
// free above and below.
constexpr float kRowHeight = 20, kFieldWidth = 70, kFieldHeight = 18;
constexpr int kListWidth = int(kFieldWidth) * kListFields;
constexpr DBDataType kListTypes[kListFields] = {kDBText,   kDBText,   kDBText, kDBText, kDBNumber,
                                                kDBNumber, kDBNumber, kDBDate, kDBText, kDBContainer};
// Positions in kListTypes. The check-box field is an ordinary text field there, so only this index
// sets it apart; reordering the types means changing these too.
constexpr int kCheckField = 8, kPictureField = 9;
// As high as a field, so the thumbnail fits without being shrunk.
constexpr int kThumbW = 24, kThumbH = 18;

// Gives the text of record i in field f. The same function fills the records and the strings the
// peer draws, so both show the same content.
std::string ListText(long i, int f) {
    switch (kListTypes[f]) {
        case kDBNumber: {
            char text[32];
            // Quarters print exactly with two decimals: record 3 in field 4 gives (93 + 68) / 4 =
            // 40.25.
            std::snprintf(text, sizeof text, "%.2f", double((i * 31 + f * 17) % 100000) / 4.0);
            return text;
        }
        // Days stop at 28, so the date exists in every month. Record 30 gives 7/3/2026.
        case kDBDate: return std::to_string(1 + i % 12) + "/" + std::to_string(1 + i % 28) + "/2026";
        // Carriage returns separate the checked items, as they do in the value list, so odd
        // records check A and C and even ones B. The container field also ends up here, but its
        // text is never drawn.
        default: return f == kCheckField ? (i % 2 ? "A\rC" : "B") : "item " + std::to_string((i * 7 + f * 13) % 5000);
    }
}

struct ListFixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    QXWindowModel* window = nullptr;
    std::vector<uint8_t> thumbnail;
    // What the peer draws: each record's texts as the list shows them.
    std::vector<std::vector<std::string>> shown;
    std::string family;
    // Used for the layout's fields and for the peer's font alike, so the two sizes stay equal.
    int fontSize = 12;

    ListFixture() : Workspace("qxshelllistviewbenchXXXXXX", 64 * 1024) {
        DBLibrary::InstallContainerLibrary();
        cairo_surface_t* small = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kThumbW, kThumbH);
        cairo_t* cr = cairo_create(small);
        cairo_set_source_rgb(cr, 0.2, 0.5, 0.8);
        cairo_paint(cr);
        cairo_destroy(cr);
        thumbnail = EncodePng(small);
        cairo_surface_destroy(small);

        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) Fail("no root");
        DBBench::MarkFieldCatalog(root, table);
        // Field keys count from 1 while the loop counts from 0. The definitions are written before
        // the catalog is fetched from the user below.
        for (int f = 0; f < kListFields; ++f) DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kListTypes[f]);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) Fail("no field catalog");
        // The specs filled in here are used twice: to write the records and to bind the layout's
        // fields to them.
        DBBench::OpenFields(*catalog, table, kListTypes, kListFields, fields, specs);
        // The peer draws ListText(i, f) in row i, so record i has to come out in that same row for
        // the two pictures to agree.
        std::vector<uint64_t> ids = DBBench::WriteRecords(
            root, *user, table, specs, kListTypes, kRecords, [&](DBData& value, long i, int f) {
                if (kListTypes[f] == kDBContainer) {
                    value.Clear(kDBContainer);
                    DBBinaryData* c = value.GetBinaryData(true);
                    // Both sides are below 256, so the high bytes are simply zero.
                    const uint8_t size[4] = {0, kThumbW, 0, kThumbH};
                    if (c->Add(QuadChar::kType_SIZE, 4, size) != 0 ||
                        c->Add(QuadChar::kType_PNG, thumbnail.size(), thumbnail.data()) != 0)
                        Fail("a thumbnail could not be made");
                } else if (value.SetAsText(ListText(i, f), Locale(Locale::kEnglish), kListTypes[f]) != 0) {
                    Fail("a value could not be made");
                }
            });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(kRecords);

        DBValueList items(*user, KUnknown);
        if (items.Create(nullptr) != 0) Fail("the value list could not be made");
        items.SetName(GetUnistring("Items"));
        Text values;
        // These three items must match the letters in ListText and the peer's items array; a value
        // outside the list would have no box to check.
        const unistring units = GetUnistring("A\rB\rC");
        values.Set(units.data(), units.size());
        items.SetCustomListData(values);
        // Committed before the layout is built, since the check-box field refers to the list by
        // its key.
        if (items.Commit(true, nullptr) != 0) Fail("the value list could not be committed");

        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the list layout could not be made");
            // The body is one row high; the list view repeats it as a band for each record.
            LayoutPart body(LayoutPart::kBody, Coord(kRowHeight));
            body.mDef.mFill = FillStyle{kPatternSolid, 0, kColorWhite};
            if (!layout.GetPartList().GetList()->AddPart(body)) Fail("the body part could not be added");
            LayoutObjectListIter list = layout.GetObjectList(true);
            for (int f = 0; f < kListFields; ++f) {
                LayoutObject object(LayoutObject::kField);
                // Fields are 68 wide on a pitch of 70: field 3 spans x = 210 to 278 and y = 1 to
                // 19. The peer works out the same rectangle by hand, so change both together.
                object.mBoundsRect = CoordRect(f * kFieldWidth, 1, f * kFieldWidth + kFieldWidth - 2, 1 + kFieldHeight);
                object.SetFieldSpec(specs[size_t(f)]);
                object.SetNumOfReps(1);
                if (f == kCheckField) {
                    object.SetDisplayType(3);
                    object.SetValueListKey(items.GetKey());
                }
                const short index = list.GetList()->Add(object, nullptr);
                if (index < 0) Fail("a field could not be added");
                TLayoutObjectAttrs attrs;
                attrs.Init(user->GetLocale(), 0, fontSize);
                attrs.textFormat.mSize = int16_t(fontSize);
                // Cells have no border and no fill of their own, so the peer paints only a white
                // ground and the contents.
                attrs.drawFormat.linePat = kPatternNone;
                attrs.drawFormat.lineWidth = 0;
                attrs.drawFormat.fillPat = kPatternNone;
                attrs.graphicFormat = 0x1 | 0x4;
                if (!list.GetList()->GetObjPtr(index)->SetExtendedAttrs(*list.GetList(), attrs))
                    Fail("attributes could not be stored");
            }
            if (layout.Commit(true, nullptr) != 0) Fail("the list layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        window->SetResultSet(rows.Get());
        session->AddWindow(*window);
        // The qualified name calls DataEntryView's own version, whatever QXWindowModel declares
        // under that name.
        if (window->DataEntryView::SetViewStyle(DataEntryView::kListView, true) != 0) Fail("no list view");
        LVPartInstanceManager* manager = window->GetPartInstanceManager();
        if (!manager) Fail("no part instances");
        // A separate cursor is moved to the first record, which is number 1, so the window's own
        // cursor is not the one being moved.
        std::unique_ptr<DBCursor> first = window->GetCursor()->MakeCursor();
        if (!first->Get(1)) Fail("no first record");
        manager->RebuildPartIndexMap();
        // The height asked for, 20 × 1000 = 20000, has room for a band for every record.
        manager->RebuildPartInstanceList(first->GetRow(), Coord(kRowHeight * kRecords), true);
        // The rate is computed for kRecords rows, so a shorter list of bands would be timed as if
        // it were complete.
        if (manager->GetPartInstances().size() != size_t(kRecords)) Fail("not every record has its band");

        DBFontEntry font(*user->GetFontCatalog(), uint16_t(0));
        // The peer gives this family name to Pango, so that both sides draw with the same font.
        family = GetFontFamilyName(font.GetName());
        // Formatted once here, so the peer's timed loop pays for drawing only.
        for (long i = 0; i < kRecords; ++i) {
            std::vector<std::string> texts;
            for (int f = 0; f < kListFields; ++f) texts.push_back(ListText(i, f));
            shown.push_back(texts);
        }
    }

    static unistring GetUnistring(const char* text) {
        unistring out;
        out.ConvertFromPlatformString(text);
        return out;
    }
};

ListFixture& SharedList() {
    static ListFixture* fixture = new ListFixture;  // lives to the end of the process
    return *fixture;
}

// One surface of 700 × 20000 pixels, about 56 MB, holds the whole list. Cairo refuses image
// surfaces with a side above 32767, so rows of 20 leave room for at most 1638 records.
struct TallSurface {
    TallSurface()
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kListWidth, int(kRowHeight) * kRecords)),
          cr(cairo_create(surface)) {}
    ~TallSurface() {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) Fail(cairo_status_to_string(cairo_status(cr)));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

void BM_ListViewThroughTheRenderers(benchmark::State& state) {
    ListFixture& f = SharedList();
    TallSurface s;
    for (auto _ : state) {
        // The window's own cursor is passed, as the fields take their values from records; the
        // picture benchmark gets by with an empty one.
        DrawContext context(DrawContextBase::GetInitialDrawParams(*f.window), *f.window, *f.window->GetCursor(), s.cr,
                            CoordRect(0, 0, float(kListWidth), kRowHeight * kRecords));
        // The bands were prepared by ListFixture, so their building is not in the time.
        context.DrawMultiRowView();
        cairo_surface_flush(s.surface);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ListViewDrawnDirectly(benchmark::State& state) {
    ListFixture& f = SharedList();
    TallSurface s;
    // One layout serves all the cells and only its text changes, so whatever a cell sets on it
    // must be undone before the next.
    PangoLayout* layout = pango_cairo_create_layout(s.cr);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, f.family.c_str());
    pango_font_description_set_absolute_size(desc, f.fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    const char* items[3] = {"A", "B", "C"};
    for (auto _ : state) {
        cairo_set_source_rgb(s.cr, 1, 1, 1);
        cairo_paint(s.cr);
        for (long i = 0; i < kRecords; ++i) {
            // Follows the bounds set in ListFixture: row 3 starts at 60 and its fields at 61.
            const double top = i * kRowHeight + 1;
            for (int field = 0; field < kListFields; ++field) {
                const double left = field * kFieldWidth;
                // Keeps this cell's clip from narrowing the next one; the restore at the end of
                // the cell undoes it.
                cairo_save(s.cr);
                cairo_rectangle(s.cr, left, top, kFieldWidth - 2, kFieldHeight);
                cairo_clip(s.cr);
                cairo_set_source_rgb(s.cr, 0, 0, 0);
                if (field == kPictureField) {
                    // Decoded for each of the 1,000 rows, although the bytes are the same, so the
                    // peer pays for every thumbnail it paints.
                    png_image image{};
                    image.version = PNG_IMAGE_VERSION;
                    png_image_begin_read_from_memory(&image, f.thumbnail.data(), f.thumbnail.size());
                    image.format = PNG_FORMAT_BGRA;
                    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kThumbW, kThumbH);
                    cairo_surface_flush(picture);
                    png_image_finish_read(&image, nullptr, cairo_image_surface_get_data(picture),
                                          cairo_image_surface_get_stride(picture), nullptr);
                    cairo_surface_mark_dirty(picture);
                    // Centred across the field: (68 − 24) / 2 = 22, so the picture starts at 630 +
                    // 22 = 652.
                    cairo_set_source_surface(s.cr, picture, left + (kFieldWidth - 2 - kThumbW) / 2, top);
                    cairo_paint(s.cr);
                    cairo_surface_destroy(picture);
                } else if (field == kCheckField) {
                    const std::string& value = f.shown[size_t(i)][size_t(field)];
                    for (int k = 0; k < 3; ++k) {
                        const double x = left + 1 + k * 24, y = top + 3;
                        // On half coordinates a line of width 1 covers exactly one row or column
                        // of pixels; on whole ones it would smear over two.
                        cairo_rectangle(s.cr, x + 0.5, y - 1.5, 9, 9);
                        cairo_set_line_width(s.cr, 1);
                        cairo_stroke(s.cr);
                        // A plain substring search is enough because the items are single letters,
                        // none contained in another: "A\rC" checks the first and third boxes.
                        // Longer items could match by accident.
                        if (value.find(items[k]) != std::string::npos) {
                            // The two diagonals run between the corners of the 9 × 9 box above.
                            cairo_move_to(s.cr, x + 0.5, y + 7.5);
                            cairo_line_to(s.cr, x + 9.5, y - 1.5);
                            cairo_move_to(s.cr, x + 0.5, y - 1.5);
                            cairo_line_to(s.cr, x + 9.5, y + 7.5);
                            cairo_stroke(s.cr);
                        }
                        // A length of -1 means the string ends at its null byte. Labels are laid
                        // out without wrapping, which relies on the width having been reset after
                        // the last text cell.
                        pango_layout_set_text(layout, items[k], -1);
                        cairo_move_to(s.cr, x + 13, top);
                        pango_cairo_show_layout(s.cr, layout);
                    }
                } else {
                    pango_layout_set_text(layout, f.shown[size_t(i)][size_t(field)].c_str(), -1);
                    // Text wraps at the 68 units of the field, and lines beyond its height are cut
                    // by the clip.
                    pango_layout_set_width(layout, int((kFieldWidth - 2) * PANGO_SCALE));
                    cairo_move_to(s.cr, left, top);
                    pango_cairo_show_layout(s.cr, layout);
                    // Back to no width limit, for the check-box labels that share this layout.
                    pango_layout_set_width(layout, -1);
                }
                cairo_restore(s.cr);
            }
        }
        cairo_surface_flush(s.surface);
    }
    g_object_unref(layout);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Benchmarks run in the order registered, so the first of each pair builds the fixture that both
// use, before its loop starts.
BENCHMARK(BM_ListViewThroughTheRenderers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListViewDrawnDirectly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerPicturesThroughTheRenderers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerPicturesDecodedAndPaintedDirectly)->Unit(benchmark::kMillisecond);

}  // namespace
