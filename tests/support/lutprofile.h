#pragma once

// Profiles Qt 6.4 cannot read, made with Little CMS: an RGB profile of lookup tables alone, made
// from a matrix profile, grey profiles of a plain gamma, and a CMYK profile of a known formula.
// Header-only, on QtCore and lcms2, so that the colour fuzzer's seeds are made as the tests make
// theirs.

#include <QByteArray>

#include <cmath>
#include <utility>

#include <lcms2.h>

namespace tavrin::fixtures {

// The profile's bytes as Little CMS writes them (empty when it cannot), the profile closed.
inline QByteArray savedAndClosed(cmsHPROFILE profile)
{
    QByteArray bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

// Writes under tag a table from inputs channels to three, of the points given a side, each
// grid point sampled through sampler(cargo), with empty curves before and after it.
inline void writeGridTag(cmsHPROFILE profile, cmsTagSignature tag, int inputs, int points,
                         cmsSAMPLER16 sampler, void *cargo)
{
    cmsPipeline *lut = cmsPipelineAlloc(nullptr, cmsUInt32Number(inputs), 3);
    cmsStage *grid = cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(points),
                                            cmsUInt32Number(inputs), 3, nullptr);
    cmsStageSampleCLut16bit(grid, sampler, cargo, 0);
    cmsPipelineInsertStage(lut, cmsAT_END,
                           cmsStageAllocToneCurves(nullptr, cmsUInt32Number(inputs), nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, grid);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, tag, lut);
    cmsPipelineFree(lut);
}

inline int sampleThrough(const cmsUInt16Number in[], cmsUInt16Number out[], void *transform)
{
    cmsDoTransform(transform, in, out, 1);
    return 1;
}

// The profile's colours described by lookup tables alone, as some cameras and editors write
// them: a version 4 profile whose A2B0 is a grid (of 33 points a side unless told) of its colours
// in Lab and whose B2A0 is the way back, with no colorants or curves Qt could read.
inline QByteArray lutProfile(const QByteArray &matrix, int points = 33)
{
    cmsHPROFILE rgb = cmsOpenProfileFromMem(matrix.constData(), cmsUInt32Number(matrix.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(rgb, TYPE_RGB_16, lab, TYPE_Lab_16,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsHTRANSFORM fromLab = cmsCreateTransform(lab, TYPE_Lab_16, rgb, TYPE_RGB_16,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (!rgb || !lab || !toLab || !fromLab) {
        if (toLab)
            cmsDeleteTransform(toLab);
        if (fromLab)
            cmsDeleteTransform(fromLab);
        if (lab)
            cmsCloseProfile(lab);
        if (rgb)
            cmsCloseProfile(rgb);
        return {};
    }
    cmsHPROFILE out = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(out, 4.3);
    cmsSetDeviceClass(out, cmsSigDisplayClass);
    cmsSetColorSpace(out, cmsSigRgbData);
    cmsSetPCS(out, cmsSigLabData);
    cmsWriteTag(out, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    writeGridTag(out, cmsSigAToB0Tag, 3, points, sampleThrough, toLab);
    writeGridTag(out, cmsSigBToA0Tag, 3, points, sampleThrough, fromLab);
    const QByteArray bytes = savedAndClosed(out);
    cmsDeleteTransform(fromLab);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(rgb);
    return bytes;
}

// A grey profile whose tone curve is the gamma given (the grey of level v is (v / 255)^gamma of
// white), as image editors write into grey pictures. falling: the curve turned round, white for
// black, which no picture can be trusted to.
inline QByteArray greyProfile(double gamma, bool falling = false)
{
    cmsFloat32Number levels[256];
    for (int i = 0; i < 256; ++i) {
        const double v = std::pow(i / 255.0, gamma);
        levels[i] = cmsFloat32Number(falling ? 1 - v : v);
    }
    cmsToneCurve *curve = cmsBuildTabulatedToneCurveFloat(nullptr, 256, levels);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return savedAndClosed(profile);
}

// The sRGB colour a stored sample pair gives through cmykProfile: each channel's light,
// ((1 - ink) * (1 - black))^1.5, as its sRGB level (0 to 1). The inks are 0 to 1, 1 full.
inline double cmykFormula(double ink, double black)
{
    return std::pow((1 - ink) * (1 - black), 1.5);
}

inline int sampleCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void *toLab)
{
    const double k = in[3] / 65535.0;
    cmsUInt16Number rgb[3];
    for (int c = 0; c < 3; ++c)
        rgb[c] = cmsUInt16Number(std::lround(cmykFormula(in[c] / 65535.0, k) * 65535));
    cmsDoTransform(toLab, rgb, out, 1);
    return 1;
}

// A printer's CMYK profile (A2B0 only, a grid of the points given a side) whose colours are
// cmykFormula's in sRGB: not the plain mix Qt's reader makes of the inks, so a conversion left
// out shows.
inline QByteArray cmykProfile(int points = 11)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    QByteArray bytes;
    if (toLab) {
        cmsHPROFILE out = cmsCreateProfilePlaceholder(nullptr);
        cmsSetProfileVersion(out, 4.3);
        cmsSetDeviceClass(out, cmsSigOutputClass);
        cmsSetColorSpace(out, cmsSigCmykData);
        cmsSetPCS(out, cmsSigLabData);
        cmsWriteTag(out, cmsSigMediaWhitePointTag, cmsD50_XYZ());
        writeGridTag(out, cmsSigAToB0Tag, 4, points, sampleCmyk, toLab);
        bytes = savedAndClosed(out);
        cmsDeleteTransform(toLab);
    }
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

} // namespace tavrin::fixtures
