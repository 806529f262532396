#version 130
// Mean of F x F source samples; with the Bayer pattern the samples are two pixels apart.
uniform sampler2D uTexSource;
uniform int uiBinningFactor;
uniform int uiUseBayerPattern;
uniform ivec2 uviDimSource;
uniform ivec2 uviDimTarget;
in vec2 texture_coordinate;

void main()
{
    float step = uiUseBayerPattern != 0 ? 2.0 : 1.0;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < uiBinningFactor; ++j)
        for (int i = 0; i < uiBinningFactor; ++i)
            sum += texture2D(uTexSource,
                             texture_coordinate + vec2(i, j) * step / vec2(uviDimSource));
    gl_FragColor = sum / float(uiBinningFactor * uiBinningFactor);
}
