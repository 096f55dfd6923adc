#pragma once

#include <array>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace tavimo {

// The six skins built into the program, in the order of the skin chooser. A skin is stored and
// restored by its component name.
struct SkinInfo
{
    const char* componentName;
    const char* description;
    const char* fileName;
};

inline constexpr std::array<SkinInfo, 6> BuiltInSkins = {{
    {"spCompressedStoredSkin1", "PowerForm_Blue", "PowerForm_Blue.skn"},
    {"spCompressedStoredSkin2", "EasyLine", "EasyLine.skn"},
    {"spCompressedStoredSkin3", "Express", "Express.skn"},
    {"spCompressedStoredSkin4", "UltraFX", "UltraFX.skn"},
    {"spCompressedStoredSkin5", "Bionix", "Bionix.skn"},
    {"spCompressedStoredSkin6", "Nextgen_red", "nextgen_red.skn"},
}};

// The index of the skin whose component name equals `componentName` without regard to case; -1.
inline int findSkin(QByteArrayView componentName)
{
    for (size_t i = 0; i < BuiltInSkins.size(); ++i) {
        if (componentName.compare(QByteArrayView(BuiltInSkins[i].componentName), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// The chooser's list: each skin by its description.
inline QStringList skinDescriptions()
{
    QStringList names;
    for (const SkinInfo& skin : BuiltInSkins)
        names.append(QString::fromLatin1(skin.description));
    return names;
}

} // namespace tavimo
