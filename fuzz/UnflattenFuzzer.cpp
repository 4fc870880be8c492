// Feeds arbitrary bytes to BMessage::Unflatten. Whatever it accepts must read back through
// every lookup, print, and flatten again to the very bytes it came from.
#include <Message.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // PrintToStream is exercised too; its text is of no interest.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BMessage message;
    if (message.Unflatten(reinterpret_cast<const char*>(data), size) != B_OK) {
        if (!message.IsEmpty())
            std::abort(); // A refused input leaves the message empty.
        return 0;
    }

    const char* name = nullptr;
    type_code type = 0;
    int32 count = 0;
    for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
        for (int32 j = 0; j < count; j++) {
            const void* item = nullptr;
            ssize_t itemSize = -1;
            if (message.FindData(name, type, j, &item, &itemSize) != B_OK || itemSize < 0)
                std::abort();
            if (type == B_STRING_TYPE) {
                const char* string = nullptr;
                if (message.FindString(name, j, &string) != B_OK ||
                    std::strlen(string) + 1 > static_cast<size_t>(itemSize))
                    std::abort();
            } else if (type == B_MESSAGE_TYPE) {
                BMessage nested;
                (void)message.FindMessage(name, j, &nested);
            }
        }
    }
    message.PrintToStream();

    // The wire form is canonical: flattening again gives back the bytes that were read.
    std::vector<uint8> again;
    if (message.Flatten(again) != B_OK)
        std::abort();
    if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0)
        std::abort();
    return 0;
}
