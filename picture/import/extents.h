// Helpers the vector importers share: the extents onto which a drawing's box is mapped (the
// PostScript bounding box and the metafile frame).
#pragma once

class LCvtCtx;

// A and B for a box w x h: the larger side, or the box stretched to the aspect parameters; each
// negated when its aspect value is negative. The box then maps onto -1..1 by 2 / A and 2 / B.
void PictureExtents(const LCvtCtx &ctx, double w, double h, double *a, double *b);
