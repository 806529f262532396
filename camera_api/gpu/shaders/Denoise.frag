#version 130
// Window filters by uiDenoiseMode: 0 copy, 1 mean, 2 and 3 selectors over 3 x 3 and 5 x 5,
// 4 bilateral with the spatial weight from uTexGauss2D and the range weight from uTexGauss1D.
// With the Bayer pattern, window neighbours are two pixels apart (same colour).
uniform sampler2D uTexSource;
uniform sampler2D uTexGauss1D;
uniform sampler2D uTexGauss2D;
uniform int uiUseBayerPattern;
uniform int uiDenoiseMode;
uniform int uiHalfWindowSize;
in vec2 texture_coordinate;

vec2 gStep;

vec4 Sample(int dx, int dy)
{
    return texture2D(uTexSource, texture_coordinate + vec2(dx, dy) * gStep);
}

// The first two compare-exchange steps of a three-element sorting network, middle slot.
vec4 Sel3(vec4 a, vec4 b, vec4 c)
{
    return min(max(a, b), c);
}

vec4 Sel5(vec4 a, vec4 b, vec4 c, vec4 d, vec4 e)
{
    return Sel3(Sel3(a, b, c), Sel3(b, c, d), Sel3(c, d, e));
}

float RangeWeight(float difference)
{
    return texture2D(uTexGauss1D, vec2((1.0 + difference) / 2.0, 0.5)).r;
}

void main()
{
    gStep = (uiUseBayerPattern != 0 ? 2.0 : 1.0) / vec2(textureSize(uTexSource, 0));
    int h = uiHalfWindowSize;
    if (uiDenoiseMode == 0) {
        gl_FragColor = Sample(0, 0);
    } else if (uiDenoiseMode == 1) {
        vec4 sum = vec4(0.0);
        for (int dy = -h; dy <= h; ++dy)
            for (int dx = -h; dx <= h; ++dx)
                sum += Sample(dx, dy);
        gl_FragColor = sum / float((2 * h + 1) * (2 * h + 1));
    } else if (uiDenoiseMode == 2) {
        vec4 columns[3];
        for (int dx = -1; dx <= 1; ++dx)
            columns[dx + 1] = Sel3(Sample(dx, -1), Sample(dx, 0), Sample(dx, 1));
        gl_FragColor = Sel3(columns[0], columns[1], columns[2]);
    } else if (uiDenoiseMode == 3) {
        vec4 columns[5];
        for (int dx = -2; dx <= 2; ++dx)
            columns[dx + 2] = Sel5(Sample(dx, -2), Sample(dx, -1), Sample(dx, 0), Sample(dx, 1),
                                   Sample(dx, 2));
        gl_FragColor = Sel5(columns[0], columns[1], columns[2], columns[3], columns[4]);
    } else if (uiDenoiseMode == 4) {
        vec4 reference = Sample(0, 0);
        vec4 weightSum = vec4(0.0);
        vec4 valueSum = vec4(0.0);
        for (int dy = -h; dy <= h; ++dy) {
            for (int dx = -h; dx <= h; ++dx) {
                vec4 value = Sample(dx, dy);
                float spatial = texture2D(uTexGauss2D, vec2(0.5) + vec2(dx, dy) / 21.0).r;
                vec4 difference = value - reference;
                vec4 range = vec4(RangeWeight(difference.r), RangeWeight(difference.g),
                                  RangeWeight(difference.b), RangeWeight(difference.a));
                vec4 weight = spatial * range;
                weightSum += weight;
                valueSum += weight * value;
            }
        }
        gl_FragColor = valueSum / weightSum;
    } else {
        gl_FragColor = vec4(1.0, 0.0, 0.0, 0.0);
    }
}
