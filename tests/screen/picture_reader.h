// Reads a PNG picture of the display back for tests: its size and the colour of each pixel.
#pragma once
#include <cairo.h>

#include <memory>
#include <string>

namespace screen_test {

struct Area {
    int x, y, width, height;
};

class Picture {
  public:
    explicit Picture(const std::string& path)
        : surface_(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy) {}
    bool Loaded() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(surface_.get()); }
    int Height() const { return cairo_image_surface_get_height(surface_.get()); }
    // 0xRRGGBB
    unsigned At(int x, int y) const {
        auto* row =
            cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    }
    // How many pixels of the area have the colour.
    int Count(const Area& area, unsigned colour) const {
        int count = 0;
        for (int y = area.y; y < area.y + area.height; ++y)
            for (int x = area.x; x < area.x + area.width; ++x) count += At(x, y) == colour;
        return count;
    }
    // How many pixels of the area are darker than mid grey (text on a light ground).
    int Dark(const Area& area) const {
        int count = 0;
        for (int y = area.y; y < area.y + area.height; ++y)
            for (int x = area.x; x < area.x + area.width; ++x) {
                unsigned c = At(x, y);
                count += ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 0x80;
            }
        return count;
    }
    // Rows of the area that hold a pixel of neither colour: the height that text takes there.
    int InkRows(const Area& area, unsigned ground) const {
        int rows = 0;
        for (int y = area.y; y < area.y + area.height; ++y) {
            bool ink = false;
            for (int x = area.x; x < area.x + area.width && !ink; ++x) ink = At(x, y) != ground;
            rows += ink;
        }
        return rows;
    }

  private:
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};

}  // namespace screen_test
