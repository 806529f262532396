#version 130
// Merges the two stacked halves of a split frame: the upper (longer) exposure fades out above
// 0.7 luminance, the lower one, scaled by the exposure ratio, below 0.3.
uniform sampler2D uTexSource;
uniform int uiHDRFactor;
in vec2 texture_coordinate;

void main()
{
    vec2 p = texture_coordinate + 0.5 / vec2(textureSize(uTexSource, 0));
    vec4 upper = texture2D(uTexSource, vec2(p.s, p.t / 2.0));
    vec4 lower = texture2D(uTexSource, vec2(p.s, 0.5 + p.t / 2.0));
    const vec3 kLuminance = vec3(0.299, 0.587, 0.114);
    float lumUpper = dot(upper.rgb, kLuminance);
    float lumLower = dot(lower.rgb, kLuminance);
    float factor = float(uiHDRFactor);
    lower *= factor;

    float weightUpper = 1.0;
    if (lumUpper > 0.7) {
        float a = (lumUpper - 0.7) / 0.3;
        weightUpper = exp(-a * a / 1.5);
    }
    vec4 colourTerm = lower;
    float weightTerm = factor;
    if (lumLower < 0.3) {
        float b = lumLower / 0.3;
        float weightLower = exp(-b * b / 1.5);
        colourTerm = weightLower * lower;
        weightTerm = weightLower * factor;
    }
    gl_FragColor = 2.0 * (weightUpper * upper + colourTerm) / (weightUpper + weightTerm);
}
