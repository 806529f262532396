#version 130
// Per-column fixed-pattern noise: row 0 of texSlope holds the offsets, row 1 the slopes.
uniform sampler2D texMod;
uniform sampler2D texSlope;
in vec2 texture_coordinate;

void main()
{
    float offset = texture2D(texSlope, vec2(texture_coordinate.s, 0.25)).r;
    float slope = texture2D(texSlope, vec2(texture_coordinate.s, 0.75)).r;
    float p = texture2D(texMod, texture_coordinate).r;
    float corrected = p - slope * p - offset;
    gl_FragColor = vec4(corrected, corrected, corrected, 1.0);
}
