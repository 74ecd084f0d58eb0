// Every detector: called by a search with the match, it reads the header through the match's
// FileView and answers with the find, or with nothing when the bytes are no file of its format.
#pragma once

#include "detect/detector_support.h"

namespace delvaro {

// Tracker modules.
std::optional<Find> DetectMod(const Match& m);
std::optional<Find> DetectStm(const Match& m);
std::optional<Find> Detect669(const Match& m);
std::optional<Find> DetectS3m(const Match& m);
std::optional<Find> DetectXm(const Match& m);
std::optional<Find> DetectMtm(const Match& m);
std::optional<Find> DetectPtm(const Match& m);
std::optional<Find> DetectDmf(const Match& m);
std::optional<Find> DetectMdl(const Match& m);
std::optional<Find> DetectPac(const Match& m);
std::optional<Find> DetectFnk(const Match& m);
std::optional<Find> DetectPsm(const Match& m);
std::optional<Find> DetectOldPsm(const Match& m);
std::optional<Find> DetectAmf(const Match& m);
std::optional<Find> DetectFar(const Match& m);
std::optional<Find> DetectGdm(const Match& m);
std::optional<Find> DetectMxm(const Match& m);
std::optional<Find> DetectUlt(const Match& m);
std::optional<Find> DetectUni(const Match& m);
std::optional<Find> DetectAms(const Match& m);
std::optional<Find> DetectIt(const Match& m);

// Event-based and FM-synthesis songs.
std::optional<Find> DetectMidi(const Match& m);
std::optional<Find> DetectHmp(const Match& m);
std::optional<Find> DetectMus(const Match& m);
std::optional<Find> DetectCmf(const Match& m);
// "FORM": an XMI file's directory and catalogue, else any IFF form.
std::optional<Find> DetectForm(const Match& m);
std::optional<Find> DetectD00(const Match& m);
std::optional<Find> DetectRad(const Match& m);
std::optional<Find> DetectSadt(const Match& m);

// Sounds, pictures, animations and packed data.
std::optional<Find> DetectRiff(const Match& m);
std::optional<Find> DetectIff(const Match& m);
std::optional<Find> DetectBmp(const Match& m);
std::optional<Find> DetectGif(const Match& m);
std::optional<Find> DetectJpeg(const Match& m);
std::optional<Find> DetectJpegStart(const Match& m);
std::optional<Find> DetectPcx(const Match& m);
std::optional<Find> DetectColorix(const Match& m);
std::optional<Find> DetectVoc(const Match& m);
std::optional<Find> DetectAu(const Match& m);
std::optional<Find> DetectFli(const Match& m);
std::optional<Find> DetectQuickTime(const Match& m);
std::optional<Find> DetectMovie(const Match& m);
std::optional<Find> DetectLpf(const Match& m);
std::optional<Find> DetectDiet(const Match& m);
std::optional<Find> DetectPng(const Match& m);
std::optional<Find> DetectOgg(const Match& m);
std::optional<Find> DetectMp3Tag(const Match& m);
std::optional<Find> DetectMp3Frame(const Match& m);
std::optional<Find> DetectFlac(const Match& m);

}  // namespace delvaro
