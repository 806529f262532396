#version 130
// One gray pixel per 2 x 2 cell of rows G B / R G: destination pixel (i, j) reads the cell whose
// top-left texel is (2i, 2j). The cell comes from the fragment's position: the interpolated
// source coordinate lands on the wrong cell for odd source sizes and on very wide frames.
uniform sampler2D uTexSource;
uniform int uiBayerPattern;
uniform ivec2 uviDimSource;
uniform ivec2 uviDimDestination;
uniform vec3 rgbFactor;
in vec2 texture_coordinate;

void main()
{
    ivec2 cell = 2 * ivec2(gl_FragCoord.xy);
    float green1 = texelFetch(uTexSource, cell, 0).r;
    float blue = texelFetch(uTexSource, cell + ivec2(1, 0), 0).r;
    float red = texelFetch(uTexSource, cell + ivec2(0, 1), 0).r;
    float green2 = texelFetch(uTexSource, cell + ivec2(1, 1), 0).r;
    float gray = dot(vec3(red, (green1 + green2) / 2.0, blue), rgbFactor);
    gl_FragColor = vec4(gray, gray, gray, 1.0);
}
