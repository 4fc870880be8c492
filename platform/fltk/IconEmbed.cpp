// bkit_icon_embed: writes the program's icon pictures into a source file at build time, so the
// window's icon is the very picture the package installs, with nothing to read or decode when
// the program runs.
//
// Usage: bkit_icon_embed OUTPUT.cpp PICTURE.png...   (square pictures, each of its own size)
// Exits 1, saying why, when a picture cannot be read or is not square.
#include <FL/Fl_PNG_Image.H>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Picture {
    int size = 0;
    std::vector<unsigned char> rgba; // size x size, row by row
};

bool Load(const char* path, Picture* picture, std::string* error)
{
    auto image = std::make_unique<Fl_PNG_Image>(path);
    if (image->fail() != 0 || image->w() <= 0 || image->data() == nullptr || image->count() < 1) {
        *error = "cannot read the PNG picture";
        return false;
    }
    if (image->w() != image->h()) {
        *error = "the picture is not square";
        return false;
    }
    const int size = image->w();
    const int depth = image->d();
    if (depth < 1 || depth > 4) {
        *error = "the picture has an unknown pixel format";
        return false;
    }
    const int stride = image->ld() != 0 ? image->ld() : size * depth;
    const auto* pixels = reinterpret_cast<const unsigned char*>(image->data()[0]);
    picture->size = size;
    picture->rgba.resize(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const unsigned char* p = pixels + y * stride + x * depth;
            unsigned char* out = &picture->rgba[(static_cast<size_t>(y) * size + x) * 4];
            const bool grey = depth < 3;
            out[0] = p[0];
            out[1] = grey ? p[0] : p[1];
            out[2] = grey ? p[0] : p[2];
            out[3] = depth == 2 ? p[1] : depth == 4 ? p[3] : 255;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bkit_icon_embed OUTPUT.cpp PICTURE.png...\n");
        return 2;
    }
    std::vector<Picture> pictures;
    for (int i = 2; i < argc; ++i) {
        Picture picture;
        std::string error;
        if (!Load(argv[i], &picture, &error)) {
            std::fprintf(stderr, "bkit_icon_embed: %s: %s\n", argv[i], error.c_str());
            return 1;
        }
        pictures.push_back(std::move(picture));
    }

    std::string out = "// Made by bkit_icon_embed from the icon's pictures; do not edit.\n"
                      "#include <bkit/IconPictures.h>\n\n"
                      "namespace bkit {\n\nnamespace {\n\n";
    for (const Picture& picture : pictures) {
        out += "const unsigned char kIcon" + std::to_string(picture.size) + "[] = {";
        for (size_t i = 0; i < picture.rgba.size(); ++i) {
            out += i % 16 == 0 ? "\n    " : " ";
            out += std::to_string(picture.rgba[i]) + ",";
        }
        out += "\n};\n\n";
    }
    out += "const IconPicture kPictures[] = {\n";
    for (const Picture& picture : pictures) {
        const std::string size = std::to_string(picture.size);
        out += "    {" + size + ", kIcon" + size + "},\n";
    }
    out += "};\n\n} // namespace\n\n"
           "std::span<const IconPicture> IconPictures()\n{\n    return kPictures;\n}\n\n"
           "} // namespace bkit\n";

    const std::string path = argv[1];
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out;
        file.close();
        if (!file) {
            std::fprintf(stderr, "bkit_icon_embed: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "bkit_icon_embed: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
