// The annotation toolbar's picture library: loading it makes its 33 pictures available by name,
// and before it is loaded none of them is.
#include <QDir>
#include <QImage>
#include <QLibrary>
#include <QResource>
#include <gtest/gtest.h>

namespace {

// Eleven tools times three states give the 33 names the test counts, so a new tool or state
// changes both literal counts below.
const char* const kTools[] = {"pen",     "highlighter", "line",   "arrow", "rectangle", "ellipse",
                              "text",    "eraser",      "undo",   "clear", "save"};
const char* const kStates[] = {"normal", "hover", "checked"};

QStringList pictureNames()
{
    QStringList names;
    for (const char* tool : kTools)
        for (const char* state : kStates)
            names << QString(":/harnel/anno_%1_%2.png").arg(tool, state);
    return names;
}

}  // namespace

TEST(Harnel, ThirtyThreePicturesLoadByNameOnceTheLibraryIsLoaded)
{
    const QStringList names = pictureNames();
    ASSERT_EQ(names.size(), 33);
    // Must run before load(). QLibrary unloads only on an explicit unload(), so the pictures stay
    // registered after this test and the check holds only once per process.
    for (const QString& name : names)
        ASSERT_FALSE(QResource(name).isValid()) << qPrintable(name) << " exists before the library is loaded";

    QLibrary library(HARNEL_LIBRARY);
    ASSERT_TRUE(library.load()) << qPrintable(library.errorString());
    for (const QString& name : names) {
        SCOPED_TRACE(qPrintable(name));
        const QImage image(name);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(32, 32));
        EXPECT_TRUE(image.hasAlphaChannel());
    }
    // The loop above found 33 distinct names, so a count of 33 here leaves no room for an extra
    // entry.
    EXPECT_EQ(QDir(":/harnel").entryList().size(), 33) << "nothing but the toolbar's pictures";
}
