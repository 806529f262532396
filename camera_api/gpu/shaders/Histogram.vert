#version 130
// One point per sample: its value picks the bin, the vertex colour the channel.
uniform sampler2D uTexSource;
uniform int uiBayerPattern;

void main()
{
    vec4 value = textureLod(uTexSource, gl_MultiTexCoord0.xy, 0.0);
    float bin = 0.0;
    if (uiBayerPattern > 0 || gl_Color.r == 1.0)
        bin = value.r;
    else if (gl_Color.g == 1.0)
        bin = value.g;
    else if (gl_Color.b == 1.0)
        bin = value.b;
    gl_Position = vec4(-1.0 + 1.0 / 256.0 + bin * (2.0 - 2.0 / 256.0), 0.0, 0.0, 1.0);
    gl_FrontColor = gl_Color;
}
