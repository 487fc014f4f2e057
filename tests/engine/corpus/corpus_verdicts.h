// The corpus sweep's pinned verdicts (corpus_coverage_test.cpp), one line a file:
// "<path under the corpora> | <verdict>". The verdicts: "converts <coverage>" (the finished
// picture keeps at least that share of the imported lines), "refused: <the engine's reason>"
// (the processing erased the drawing), "not read: <the engine's reason>" (the import gave no
// point, or failed), "imports no drawn line", "not swept" (too slow, listed in the sweep).
//
// Written by the sweep, never by hand. When a change of the importers or the pipeline changes a
// verdict, the sweep names the file with its pinned and its new verdict; once the change is looked
// at, regenerate the table from the top of the checkout with the release test tree's sweep
// (scripts/test.sh builds it) and review its diff:
//   export VZ_CORPUS_VERDICTS=tests/engine/corpus/corpus_verdicts.h
//   build/release-tests/tests/engine/corpus/vz_corpus_coverage_tests
//   git diff tests/engine/corpus/corpus_verdicts.h
#pragma once

// Holds the whole verdict table as one raw string, so the quotes, parentheses and percent signs in
// the engine's messages stand unescaped; only the sequence that closes the literal may not occur
// in a line. Everything between the delimiters is data: a C++ comment put there would become a
// table line. The text opens with a line break, so splitting it at line breaks gives an empty
// first piece before the first path. Paths are in byte order, capitals before small letters and
// "-" before "/", which keeps regenerated diffs small. Coverages have three decimals: "converts
// 0.720" pins 72% of the imported lines.
inline constexpr char kPinnedVerdicts[] = R"pins(
dxf/ezdxf/ascii/3dface.dxf | refused: Nothing left to draw: the finished picture keeps 7% of the drawing's lines; the rest lies outside the frame, which cuts it off (the drawing reaches x 0.6898 to 4.33, y 0.2439 to 3.858). Turn on "Auto Maximize" to fit it into the frame.
dxf/ezdxf/ascii/AC1003_LINE_Example.dxf | not read: Nothing to draw: the drawing's entities (LINE, ARC) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/ASCII_R12.dxf | not read: Nothing to draw: the drawing's entities (INSERT, LINE) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/Leica_Disto_S910.dxf | not read: Nothing to draw: the drawing's entities (POINT, LINE, TEXT) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/Minimal_DXF_AC1006.dxf | refused: Nothing left to draw: the drawing is 0.0005 x 0.0005 of the frame, smaller than the pipeline's tolerances; turn on "Auto Maximize".
dxf/ezdxf/ascii/Minimal_DXF_AC1009.dxf | not read: Nothing to draw: the drawing's ENTITIES section holds no entity!
dxf/ezdxf/ascii/Minimal_DXF_AC1021.dxf | not read: Nothing to draw: the drawing's ENTITIES section holds no entity!
dxf/ezdxf/ascii/POLI-ALL210_12.DXF | refused: Nothing left to draw: the drawing is 0.012 x 0.012 of the frame, and its shapes smaller than the pipeline's tolerances vanish: the finished picture keeps 69% of its lines; turn on "Auto Maximize".
dxf/ezdxf/ascii/cc_dxflib.dxf | refused: Nothing left to draw: the drawing is 0.00057 x 0.00061 of the frame, smaller than the pipeline's tolerances; turn on "Auto Maximize".
dxf/ezdxf/ascii/circle_radius_le_0.dxf | not read: Nothing to draw: the drawing's entities (CIRCLE) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/colors.dxf | not read: Nothing to draw: the drawing's entities (CIRCLE, MTEXT, LWPOLYLINE, INSERT) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/forms.dxf | not read: Nothing to draw: the drawing's entities (LWPOLYLINE, ELLIPSE, CIRCLE) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/hatches_2.dxf | not read: Nothing to draw: the drawing's entities (LWPOLYLINE, ARC, SPLINE, ELLIPSE, HATCH, MTEXT) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/issue1106.dxf | not read: Nothing to draw: the drawing's entities (ARC, CIRCLE, LINE) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/multi_insert_with_attribs.dxf | not read: Nothing to draw: the drawing's entities (INSERT, ATTRIB) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/no_layouts.dxf | not read: Nothing to draw: the drawing's entities (SPLINE) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/small_r13.dxf | refused: Nothing left to draw: the drawing is 0.0008 x 0.0013 of the frame, smaller than the pipeline's tolerances; turn on "Auto Maximize".
dxf/ezdxf/ascii/small_r14.dxf | not read: Nothing to draw: the drawing's ENTITIES section holds no entity!
dxf/ezdxf/ascii/text_alignments.dxf | not read: Nothing to draw: the drawing's entities (LINE, TEXT, CIRCLE) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/usa.dxf | not read: Nothing to draw: the drawing's entities (LWPOLYLINE) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/ascii/valid_lineweights.dxf | not read: Nothing to draw: the drawing's entities (LINE, TEXT) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/binary/bin_dxf_r12.dxf | not read: This is a binary DXF drawing, which this reader does not read: save the drawing as a DXF text (ASCII) file!
dxf/ezdxf/malformed/R12_with_trash_beyond_EOF.dxf | not read: Nothing to draw: the drawing's entities (CIRCLE) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/malformed/duplicate_handles.dxf | not read: Nothing to draw: the drawing's entities (LINE, TEXT, ELLIPSE, DIMENSION) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/malformed/empty_handles.dxf | not read: Nothing to draw: the drawing's entities (LINE) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
dxf/ezdxf/malformed/recover01.dxf | not read: Nothing to draw: the drawing's entities (TEXT) were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!
emf/libemf2svg-corrupted/bad_corrupted_2014-12-02-215338.emf | not read: The metafile is cut short or damaged: its record at byte 0 reaches past the end of the file (1,444 bytes) or is not whole, and no end-of-file record came before it!
emf/libemf2svg-corrupted/bad_corrupted_2014-12-02-215339.emf | converts 1.000
emf/libemf2svg-corrupted/bad_corrupted_2014-12-02-215358.emf | converts 0.994
emf/libemf2svg-corrupted/bad_corrupted_2014-12-02-215400.emf | converts 1.000
emf/libemf2svg-corrupted/bad_corrupted_2014-12-02-215425.emf | not read: The metafile is damaged: its record 36 (type 87, at byte 1,644) is 48 bytes long, too short for what it declares!
emf/libemf2svg-corrupted/bad_corrupted_2014-12-02-215428.emf | not read: The metafile's header is damaged: its first record is of type 115, where an enhanced metafile begins with its header (type 1)!
emf/libemf2svg-corrupted/bad_corrupted_2014-12-07-140817.emf | converts 1.000
emf/libemf2svg-corrupted/bad_corrupted_2014-12-07-160856.emf | converts 1.000
emf/libemf2svg-corrupted/bad_corrupted_2014-12-07-163010.emf | not read: Nothing to draw: no shape of the metafile gave a point (records that are not read, no pen, or an omitted colour)!
emf/libemf2svg-corrupted/bad_corrupted_2014-12-07-235709.emf | converts 1.000
emf/libemf2svg-corrupted/bad_corrupted_2014-12-09-002112.emf | not swept
emf/libemf2svg-corrupted/bad_corrupted_2014-12-13-105759.emf | converts 1.000
emf/libemf2svg-corrupted/bad_corrupted_2014-12-13-132605.emf | not read: The metafile is cut short or damaged: its record at byte 1,084 reaches past the end of the file (95,060 bytes) or is not whole, and no end-of-file record came before it!
emf/libemf2svg-corrupted/bad_corrupted_2014-12-13-133727.emf | converts 1.000
emf/libemf2svg-corrupted/bad_corrupted_2014-12-14-080539.emf | converts 0.937
emf/libemf2svg-corrupted/bad_corrupted_2016-02-02-210039.emf | converts 1.000
emf/libemf2svg-corrupted/bad_corrupted_2016-02-02-220639.emf | not read: The metafile is cut short: the file holds 143,870 of the 144,416 bytes its header gives!
emf/libemf2svg-corrupted/bad_corrupted_2016-02-02-225639.emf | not read: The metafile is cut short: the file holds 143,847 of the 144,416 bytes its header gives!
emf/libemf2svg-corrupted/bad_corrupted_2017-02-11-230400.emf | not read: The metafile is cut short: the file holds 193,464 of the 201,616 bytes its header gives!
emf/libemf2svg-corrupted/bad_corrupted_2017-02-12-010400.emf | converts 1.000
emf/libemf2svg-corrupted/bad_corrupted_2017-05-12-074000.emf | converts 1.000
emf/libemf2svg-ea/EA-test-file-003.emf | converts 0.973
emf/libemf2svg-ea/EA-test-file-032.emf | refused: Nothing left to draw: the finished picture keeps 5% of the drawing's lines; the rest lies outside the frame, which cuts it off (the drawing reaches x -0.9971 to 0.9971, y 0.986 to 2.947). Turn on "Auto Maximize" to fit it into the frame.
emf/libemf2svg-ea/EA-test-file-101.emf | converts 0.964
emf/libemf2svg/test-008.emf | converts 0.937
emf/libemf2svg/test-009.emf | converts 0.929
emf/libemf2svg/test-012.emf | converts 1.000
emf/libemf2svg/test-014.emf | converts 1.000
emf/libemf2svg/test-023.emf | converts 1.000
emf/libemf2svg/test-025.emf | converts 0.899
emf/libemf2svg/test-026.emf | converts 0.999
emf/libemf2svg/test-027.emf | converts 1.000
emf/libemf2svg/test-030.emf | not read: Nothing to draw: no shape of the metafile gave a point (records that are not read, no pen, or an omitted colour)!
emf/libemf2svg/test-034.emf | converts 1.000
emf/libemf2svg/test-039.emf | converts 1.000
emf/libemf2svg/test-041.emf | converts 1.000
emf/libemf2svg/test-060.emf | converts 1.000
emf/libemf2svg/test-065.emf | converts 1.000
emf/libemf2svg/test-067.emf | converts 1.000
emf/libemf2svg/test-082.emf | converts 1.000
emf/libemf2svg/test-092.emf | converts 1.000
emf/libemf2svg/test-093.emf | converts 1.000
emf/libemf2svg/test-104.emf | converts 0.955
emf/libemf2svg/test-123.emf | converts 0.829
emf/libemf2svg/test-124.emf | converts 1.000
emf/libemf2svg/test-125.emf | converts 1.000
emf/libemf2svg/test-131.emf | converts 1.000
emf/libemf2svg/test-132.emf | converts 0.987
emf/libemf2svg/test-152.emf | converts 1.000
emf/libemf2svg/test-153.emf | converts 1.000
emf/libemf2svg/test-154.emf | converts 1.000
emf/libemf2svg/test-156.emf | converts 0.993
emf/libemf2svg/test-165.emf | converts 1.000
emf/libemf2svg/test-166.emf | converts 0.999
emf/libemf2svg/test-167.emf | converts 0.998
emf/libemf2svg/test-171.emf | converts 0.985
emf/libemf2svg/test-177.emf | converts 1.000
emf/libemf2svg/test-182.emf | converts 0.931
emf/libemf2svg/test-183.emf | converts 1.000
emf/libemf2svg/test-184.emf | converts 1.000
emf/libemf2svg/test-185.emf | converts 1.000
emf/libemf2svg/test-186.emf | converts 1.000
eps/ghostscript/colorcir.ps | not read: Nothing to draw: the file has no "%%EndSetup" line (nor "%%EndProlog"), after which an Illustrator page body is read!
eps/ghostscript/escher.ps | not read: Nothing to draw: the file has no "%%EndSetup" line (nor "%%EndProlog"), after which an Illustrator page body is read!
eps/ghostscript/golfer.eps | converts 0.720
eps/ghostscript/ridt91.eps | not read: Nothing to draw: the file has no "%%EndSetup" line (nor "%%EndProlog"), after which an Illustrator page body is read!
eps/ghostscript/snowflak.ps | not read: Nothing to draw: the file has no "%%EndSetup" line (nor "%%EndProlog"), after which an Illustrator page body is read!
eps/ghostscript/tiger.eps | converts 0.942
wmf/libwmf/2doorvan.wmf | converts 0.940
wmf/libwmf/Eg.wmf | converts 1.000
wmf/libwmf/anim0002.wmf | converts 0.983
wmf/libwmf/ant.wmf | converts 1.000
wmf/libwmf/arrow01.wmf | converts 0.850
wmf/libwmf/cell.wmf | converts 1.000
wmf/libwmf/fjftest.wmf | converts 1.000
wmf/libwmf/formula1.wmf | converts 1.000
wmf/libwmf/formula2.wmf | converts 1.000
wmf/libwmf/formula3.wmf | converts 1.000
wmf/libwmf/formula4.wmf | not read: Nothing to draw: no shape of the metafile gave a point (records that are not read, no pen, or an omitted colour)!
wmf/libwmf/fulltest.wmf | converts 0.994
wmf/libwmf/p0000001.wmf | converts 1.000
wmf/libwmf/p0000016.wmf | not read: Nothing to draw: no shape of the metafile gave a point (records that are not read, no pen, or an omitted colour)!
wmf/libwmf/sample.wmf | converts 0.961
wmf/libwmf/sample2.wmf | converts 1.000
wmf/libwmf/text.wmf | not read: Nothing to draw: no shape of the metafile gave a point (records that are not read, no pen, or an omitted colour)!
wmf/mathiasbynens-small/WindowsMetafile.wmf | not read: Nothing to draw: no shape of the metafile gave a point (records that are not read, no pen, or an omitted colour)!
)pins";
