#pragma once
// The recording folders a meeting leaves behind, and the converter that turns their recording
// files into MP4 files. The converter runs on its own and appends every finished file's name to
// the folder's "trans.txt"; the client only reads that list back.
#include <QString>
#include <QStringList>

// Full paths of the folder's recording files (suffix "kpx", case-sensitive) that "trans.txt"
// does not list; empty when the path is not a folder or holds none.
QStringList listUnconvertedRecordings(const QString& folder);

// The converter's arguments for the given recording files of folder, in the order it expects.
QStringList converterArguments(const QString& folder, const QStringList& files, bool addTimeStamp);

// Whether a converter is converting the recording now: it holds an exclusive advisory lock
// (flock) on the recording file for the length of its conversion, which this asks about
// without disturbing it.
bool isRecordingBeingConverted(const QString& file);
// What the convert button says when some of the folder's recordings are being converted.
QString recordingBeingConvertedTip();
// Those of files that a converter is converting now.
QStringList recordingsBeingConverted(const QStringList& files);

// Starts the converter, detached, on the folder's unconverted recording files that no converter
// is converting already; nothing is started when there are none. Returns whether a converter
// was started.
bool convertRecordings(const QString& folder);

// The converter program: "Kelpin" in the program's folder unless another path was set (tests
// point it at a stand-in). An empty text goes back to the default.
void setConverterProgram(const QString& path);
QString converterProgram();
