// The program's version record, compiled into each executable that carries it (never taken from a
// library, so the linker cannot leave it out). On ELF systems it is a standard note in its own
// allocated section, which strip keeps; readFileVersion() in ProgramVersion.cpp reads it back.
#include <cstdint>

#if !defined(TAVIMO_VERSION_MAJOR) || !defined(TAVIMO_VERSION_MINOR) || !defined(TAVIMO_VERSION_PATCH) ||    \
    !defined(TAVIMO_VERSION_TWEAK)
#error "Compile the version note with TAVIMO_VERSION_MAJOR, _MINOR, _PATCH and _TWEAK defined"
#endif

static_assert(TAVIMO_VERSION_MAJOR >= 0 && TAVIMO_VERSION_MAJOR <= 0xffff && TAVIMO_VERSION_MINOR >= 0 &&
                  TAVIMO_VERSION_MINOR <= 0xffff && TAVIMO_VERSION_PATCH >= 0 &&
                  TAVIMO_VERSION_PATCH <= 0xffff && TAVIMO_VERSION_TWEAK >= 0 &&
                  TAVIMO_VERSION_TWEAK <= 0xffff,
              "Each part of the file version must fit in 16 bits");

#if defined(__ELF__)
namespace {

// namesz, descsz, type, the owner name padded to 4 bytes, then the descriptor: the file version as
// two 32-bit words, the more significant first, in the target's byte order.
struct VersionNoteRecord
{
    std::uint32_t nameSize;
    std::uint32_t descSize;
    std::uint32_t type;
    char name[8];
    std::uint32_t words[2];
};
static_assert(sizeof(VersionNoteRecord) == 28);

__attribute__((section(".note.tavimo"), used, aligned(4))) const VersionNoteRecord tavimoVersionNote = {
    7,
    8,
    1,
    {'T', 'a', 'v', 'i', 'm', 'o', '\0', '\0'},
    {std::uint32_t(TAVIMO_VERSION_MAJOR) << 16 | std::uint32_t(TAVIMO_VERSION_MINOR),
     std::uint32_t(TAVIMO_VERSION_PATCH) << 16 | std::uint32_t(TAVIMO_VERSION_TWEAK)},
};

} // namespace
#endif
